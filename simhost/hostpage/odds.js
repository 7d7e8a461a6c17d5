// The exact odds of the settings as entered, asked of the server's /odds
// while the player types: a quarter second after the last change, the
// previous question withdrawn, a late answer to an old one ignored.
(function () {
    var DELAY = 250;
    var MONEY = {base_unit: 'base_unit', balance: 'initial_balance', goal: 'goal', max_loss: 'max_loss'};
    var LIST = /^\s*\d+(\.\d+)?(\s*[,;]\s*\d+(\.\d+)?)*\s*$/;
    var timer = null;
    var pending = null;
    var asked = 0;

    function field(id) {
        return document.getElementById(id);
    }

    function percent(p) {
        return p === null || p === undefined ? '-' : (p * 100).toFixed(2) + ' %';
    }

    function show(text, isError) {
        var status = field('odds_status');
        status.textContent = text;
        status.classList.toggle('odds-error', !!isError);
    }

    // The query of the settings entered, or null while they are incomplete.
    function query() {
        var params = new URLSearchParams();
        for (var name in MONEY) {
            var input = field(MONEY[name]);
            if (!input || input.value.trim() === '' || !input.validity.valid) return null;
            params.set(name, input.value.trim());
        }
        var optional = {progression: 'orvanta_progression', sectors: 'orvanta_sector'};
        for (var key in optional) {
            var text = field(optional[key]) ? field(optional[key]).value : '';
            if (text.trim() === '') continue;
            if (!LIST.test(text)) return null;
            params.set(key, text.trim());
        }
        var wait = field('wait');
        if (wait && wait.value.trim() !== '' && wait.validity.valid) params.set('wait', wait.value.trim());
        return params.toString();
    }

    function estimate(odds) {
        if (odds.estimate_percent === null) return '-';
        return odds.estimate_percent.toFixed(2) + ' ± ' + odds.estimate_margin.toFixed(2) + ' %';
    }

    function render(odds) {
        var live = odds.live;
        var table = field('odds_table');
        if (!live.solved) {
            table.classList.add('hidden');
            show('Too many states to work out here (' + live.states.toLocaleString('en') +
                 '); the module\'s estimate: ' + estimate(odds) + '.', false);
            return;
        }
        if (live.never) {
            table.classList.add('hidden');
            show(live.notes.join(' '), false);
            return;
        }
        field('odds_won').textContent = percent(live['Won']);
        field('odds_lost').textContent = percent(live['Lost']);
        field('odds_tied').textContent = percent(live['Tied']);
        field('odds_table_limit').textContent = percent(live['Table Limit']);
        field('odds_bets').textContent = live.expected_bets.toFixed(1);
        field('odds_balance').textContent = live.expected_balance.toFixed(2);
        field('odds_offline').textContent = odds.offline.solved ? percent(odds.offline.yes) : '-';
        field('odds_estimate').textContent = estimate(odds);
        table.classList.remove('hidden');
        show('Base unit ' + odds.base_unit + ': ' + live.states.toLocaleString('en') + ' states solved.', false);
    }

    function ask() {
        var q = query();
        if (pending) pending.abort();
        pending = null;
        if (q === null) return;
        var number = ++asked;
        var controller = new AbortController();
        pending = controller;
        field('odds_card').setAttribute('aria-busy', 'true');
        fetch('/odds?' + q, {signal: controller.signal})
            .then(function (response) {
                return response.json().then(function (body) {
                    return {ok: response.ok, body: body};
                });
            })
            .then(function (answer) {
                if (number !== asked) return;
                if (answer.ok) {
                    render(answer.body);
                } else {
                    field('odds_table').classList.add('hidden');
                    show(answer.body.error || 'The odds could not be worked out.', true);
                }
            })
            .catch(function (error) {
                if (error.name !== 'AbortError' && number === asked) show('The odds could not be fetched.', true);
            })
            .finally(function () {
                if (number === asked) field('odds_card').removeAttribute('aria-busy');
            });
    }

    function later() {
        clearTimeout(timer);
        timer = setTimeout(ask, DELAY);
    }

    document.addEventListener('DOMContentLoaded', function () {
        var form = field('settings_form');
        if (!form || !field('odds_card')) return;
        form.addEventListener('input', later);
        form.addEventListener('change', later);
        ask();
    });
})();
