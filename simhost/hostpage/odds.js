// The exact odds of the settings as entered, asked of the server's /odds
// while the player types: a quarter second after the last change, the
// previous question withdrawn, a late answer to an old one ignored.
//
// The card never shows the odds of other settings: the figures are greyed
// out at once on every change and blanked when a field cannot be played,
// naming it. The server judges every value as the command line and the
// strategy's intake will read it; the page only says what is missing.
(function () {
    var DELAY = 250;
    var RETRY = 1000;     // after a 503, when no Retry-After says otherwise
    // Query name -> [input id, the field in the player's words].
    var MONEY = {base_unit: ['base_unit', 'base unit'], balance: ['initial_balance', 'balance'],
                 goal: ['goal', 'goal'], max_loss: ['max_loss', 'max loss']};
    var OPTIONAL = {progression: ['orvanta_progression', 'progression'], sectors: ['orvanta_sector', 'sectors'],
                    wait: ['wait', 'wait']};
    var FIGURES = ['odds_won', 'odds_lost', 'odds_tied', 'odds_table_limit', 'odds_limit_floor',
                   'odds_limit_table_max', 'odds_money', 'odds_ahead', 'odds_bets', 'odds_spins',
                   'odds_balance', 'odds_offline', 'odds_estimate'];
    var timer = null;
    var pending = null;
    var asked = 0;

    function field(id) {
        return document.getElementById(id);
    }

    function percent(p) {
        return p === null || p === undefined ? '-' : (p * 100).toFixed(2) + ' %';
    }

    // An amount won (+) or lost (-).
    function signed(x) {
        return (x > 0 ? '+' : '') + x.toFixed(2);
    }

    function show(text, isError, statusId) {
        var status = field(statusId || 'odds_status');
        status.textContent = text;
        status.classList.toggle('odds-error', !!isError);
    }

    function capital(text) {
        return text.charAt(0).toUpperCase() + text.slice(1);
    }

    // The figures no longer describe the settings entered.
    function stale() {
        field('odds_table').classList.add('odds-stale');
    }

    function blank() {
        stale();
        FIGURES.forEach(function (id) {
            if (field(id)) field(id).textContent = '–';
        });
    }

    function mark(inputId) {
        [MONEY, OPTIONAL].forEach(function (group) {
            for (var name in group) {
                var input = field(group[name][0]);
                if (!input) continue;
                if (group[name][0] === inputId) {
                    input.setAttribute('aria-invalid', 'true');
                    input.classList.add('odds-bad');
                } else {
                    input.removeAttribute('aria-invalid');
                    input.classList.remove('odds-bad');
                }
            }
        });
    }

    function refuse(text, inputId) {
        blank();
        mark(inputId);
        show(text, true);
    }

    // {query} of the settings entered, or {problem, input} naming what is missing.
    function query() {
        var params = new URLSearchParams();
        var name, input;
        for (name in MONEY) {
            input = field(MONEY[name][0]);
            if (!input) return {problem: 'Enter a base unit, balance, goal and max loss to see the odds.'};
            // A number field holding text that is no number reads as empty.
            if (input.validity && input.validity.badInput) {
                return {problem: capital(MONEY[name][1]) + ': not a number.', input: MONEY[name][0]};
            }
            if (input.value.trim() === '') {
                return {problem: 'Enter the ' + MONEY[name][1] + ' to see the odds.', input: null};
            }
            params.set(name, input.value.trim());
        }
        for (name in OPTIONAL) {
            input = field(OPTIONAL[name][0]);
            if (!input) continue;
            if (input.validity && input.validity.badInput) {
                return {problem: capital(OPTIONAL[name][1]) + ': not a number.', input: OPTIONAL[name][0]};
            }
            if (input.value.trim() !== '') params.set(name, input.value.trim());
        }
        return {query: params.toString()};
    }

    function inputOf(name) {
        return (MONEY[name] || OPTIONAL[name] || [null])[0];
    }

    function estimate(odds) {
        if (odds.estimate_percent === null) return '-';
        return odds.estimate_percent.toFixed(2) + ' ± ' + odds.estimate_margin.toFixed(2) + ' %';
    }

    function render(odds) {
        var live = odds.live;
        var table = field('odds_table');
        mark(null);
        if (!live.solved) {
            blank();
            table.classList.add('hidden');
            show('Too many states to work out here (' + live.states.toLocaleString('en') +
                 '); the module\'s estimate: ' + estimate(odds) + '.', false);
            return;
        }
        if (live.never) {
            blank();
            table.classList.add('hidden');
            mark(MONEY.base_unit[0]);
            show('Base unit ' + odds.base_unit + ': ' + live.notes.join(' '), true);
            return;
        }
        field('odds_won').textContent = percent(live['Won']);
        field('odds_lost').textContent = percent(live['Lost']);
        field('odds_tied').textContent = percent(live['Tied']);
        field('odds_table_limit').textContent = percent(live['Table Limit']);
        renderMoney(odds);
        field('odds_bets').textContent = live.expected_bets.toFixed(1);
        field('odds_spins').textContent = live.expected_spins.toFixed(1);
        field('odds_balance').textContent = live.expected_balance.toFixed(2);
        field('odds_offline').textContent = odds.offline.solved ? percent(odds.offline.yes) : '-';
        field('odds_estimate').textContent = estimate(odds);
        table.classList.remove('hidden');
        table.classList.remove('odds-stale');
        show('Base unit ' + odds.base_unit + ': worked out exactly.', false);
    }

    // The real money and Table Limit by its cause, where the server worked them out.
    function renderMoney(odds) {
        var words = odds.table_limit_words || {};
        var split = odds.live.table_limit;
        ['floor', 'table_max'].forEach(function (cause) {
            if (words[cause]) field('odds_' + cause + '_words').textContent = 'Table Limit: ' + words[cause];
            field('odds_limit_' + cause).textContent = split ? percent(split[cause]) : '-';
        });
        var money = odds.money;
        field('odds_money').textContent = money ? signed(money.expected) : '-';
        field('odds_ahead').textContent = !money ? 'not worked out here' :
            percent(money.ahead) + (money.exact ? '' : ' (estimated)');
    }

    function ask() {
        var q = query();
        if (pending) pending.abort();
        pending = null;
        clearTimeout(timer);
        if (q.problem) {
            refuse(q.problem, q.input);
            return;
        }
        var number = ++asked;
        var controller = new AbortController();
        pending = controller;
        field('odds_card').setAttribute('aria-busy', 'true');
        fetch('/odds?' + q.query, {signal: controller.signal})
            .then(function (response) {
                return response.json().then(function (body) {
                    return {status: response.status, retry: response.headers.get('Retry-After'), body: body};
                });
            })
            .then(function (answer) {
                if (number !== asked) return;
                if (answer.status === 200) {
                    render(answer.body);
                } else if (answer.status === 503) {
                    // Every solver is busy: ask again, keeping the figures greyed.
                    show(answer.body.error, false);
                    var seconds = parseFloat(answer.retry);
                    timer = setTimeout(ask, seconds > 0 ? seconds * 1000 : RETRY);
                } else {
                    refuse(answer.body.error || 'The odds could not be worked out.', inputOf(answer.body.field));
                }
            })
            .catch(function (error) {
                if (error.name !== 'AbortError' && number === asked) {
                    blank();
                    show('The odds could not be fetched.', true);
                }
            })
            .finally(function () {
                if (number === asked) field('odds_card').removeAttribute('aria-busy');
            });
    }

    // -- the best settings for the money entered, on request --------------

    var tuned = null;       // the money the settings offered were found for
    var tuneTimer = null;

    // The query without the player's base unit and progression: what the best settings depend on.
    function moneyOf(text) {
        var params = new URLSearchParams(text);
        params.delete('base_unit');
        params.delete('progression');
        return params.toString();
    }

    function tuneShow(text, isError) {
        show(text, isError, 'tune_status');
    }

    function copy(row) {
        var unit = field(MONEY.base_unit[0]);
        var steps = field(OPTIONAL.progression[0]);
        var strategy = field('option_menu_strategy');
        if (strategy && strategy.querySelector('option[value="Orvanta"]') && strategy.value !== 'Orvanta') {
            strategy.value = 'Orvanta';
            strategy.dispatchEvent(new Event('change', {bubbles: true}));
        }
        unit.value = row.base_unit.toFixed(2);
        if (steps) steps.value = row.progression.join(',');
        [unit, steps].forEach(function (input) {
            if (input) input.dispatchEvent(new Event('input', {bubbles: true}));
        });
        tuneShow('Copied base unit ' + unit.value + ' and progression ' + row.progression.join(',') +
                 ' into the form.', false);
    }

    function renderTune(answer) {
        var rows = field('tune_rows');
        rows.textContent = '';
        answer.candidates.forEach(function (row, i) {
            var tr = document.createElement('tr');
            var money = row.money;
            [row.base_unit.toFixed(2), row.progression.join(','), percent(row.live['Won']),
             money ? signed(money.expected) : '-', money ? percent(money.ahead) : '-'].forEach(function (text, j) {
                var td = document.createElement('td');
                td.textContent = text;
                if (j === 1) td.className = 'tune-steps';
                tr.appendChild(td);
            });
            var cell = document.createElement('td');
            var button = document.createElement('button');
            button.type = 'button';
            button.className = 'secondary tune-use';
            button.id = 'tune_use_' + i;
            button.textContent = 'Use these';
            button.addEventListener('click', function () { copy(row); });
            cell.appendChild(button);
            tr.appendChild(cell);
            rows.appendChild(tr);
        });
        var table = field('tune_table');
        table.classList.toggle('hidden', answer.candidates.length === 0);
        table.classList.remove('odds-stale');
        var limit = field('tune_limit');
        var best = answer.candidates.length ? answer.candidates[0].live['Won'] : null;
        limit.textContent = 'The most any betting system can reach with this money at this table: ' +
            percent(answer.limit['Won']) + ' (' + percent(answer.limit.money) + ' in real money, a hit on any ' +
            'of the 13 pockets)' + (best === null ? '.' : '; the best here reaches ' + percent(best) + '.') +
            answer.notes.map(function (note) { return ' Note: ' + note + '.'; }).join('');
        limit.classList.remove('hidden');
        tuneShow(answer.candidates.length ?
            'Best settings at the ' + answer.table + ' table (' + answer.scored.toLocaleString('en') +
            ' settings scored exactly in ' + answer.seconds.toFixed(1) + ' s):' :
            'No setting of the strategy can be played with this money at the ' + answer.table + ' table.', false);
    }

    function tuneAsk() {
        var q = query();
        var button = field('tune_button');
        clearTimeout(tuneTimer);
        if (q.problem) {
            tuneShow(q.problem, true);
            return;
        }
        var key = moneyOf(q.query);
        button.disabled = true;
        tuneShow('Searching the best settings for this money …', false);
        fetch('/tune?' + q.query)
            .then(function (response) {
                return response.json().then(function (body) {
                    return {status: response.status, retry: response.headers.get('Retry-After'), body: body};
                });
            })
            .then(function (answer) {
                if (answer.status === 503) {
                    // Every solver is busy: the same question again shortly, the button held.
                    tuneShow(answer.body.error, false);
                    var seconds = parseFloat(answer.retry);
                    tuneTimer = setTimeout(tuneAsk, seconds > 0 ? seconds * 1000 : RETRY);
                    return;
                }
                button.disabled = false;
                if (answer.status === 200) {
                    tuned = key;
                    renderTune(answer.body);
                    tuneFollow();       // the money may have changed while the search ran
                } else {
                    mark(inputOf(answer.body.field));
                    tuneShow(answer.body.error || 'The best settings could not be worked out.', true);
                }
            })
            .catch(function () {
                button.disabled = false;
                tuneShow('The best settings could not be fetched.', true);
            });
    }

    // Settings offered for other money no longer apply.
    function tuneFollow() {
        if (tuned === null) return;
        var q = query();
        if (q.problem || moneyOf(q.query) !== tuned) {
            field('tune_table').classList.add('odds-stale');
            tuneShow('These were found for other money; ask again for the money entered.', false);
        } else {
            field('tune_table').classList.remove('odds-stale');
        }
    }

    function later() {
        tuneFollow();
        stale();
        show('Working out the odds of these settings …', false);
        clearTimeout(timer);
        timer = setTimeout(ask, DELAY);
    }

    document.addEventListener('DOMContentLoaded', function () {
        var form = field('settings_form');
        if (!form || !field('odds_card')) return;
        form.addEventListener('input', later);
        form.addEventListener('change', later);
        if (field('tune_button')) field('tune_button').addEventListener('click', tuneAsk);
        ask();
    });
})();
