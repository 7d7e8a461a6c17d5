// One live session at a table: settings, set-up, the spin loop with its
// sector state machine, and the session's record and report.
#include "session.hpp"
#include "process.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

#ifndef ORVANTA_REPORT_SENDER
#error "ORVANTA_REPORT_SENDER (the report's sender address) comes from the build, see CMakeLists.txt"
#endif

namespace orv {
namespace {

// Sender of the session report; set at build time, never in code.
constexpr const char* kReportSender = ORVANTA_REPORT_SENDER;

// The unbounded waits and the spin loop may run for hours: let Ctrl-C in
// even when the host's operations are C functions that never check.
void check_signals() {
    // Pending signal handlers run here, and one that raises (KeyboardInterrupt for Ctrl-C) makes
    // the call return a negative value. raise() turns that into a PyErr that unwinds the whole
    // session.
    if (PyErr_CheckSignals() < 0) raise();
}

// The wait count for the miss counters: a negative one is 0, and one too
// large for a counter to reach stays out of reach.
// An amount the interpreter computes with without running anyone's code.
bool plain_number(const Ref& v) { return PyFloat_CheckExact(v.get()) || PyLong_CheckExact(v.get()); }

long long wait_count(const Ref& v) {
    int overflow = 0;
    long long w = PyLong_AsLongLongAndOverflow(v.get(), &overflow);
    // -1 is both a legal value and the error mark, so only a pending exception counts as failure.
    // An overflow also returns -1 but sets no exception, and is told apart by the flag: 10**30
    // gives LLONG_MAX, -5 gives 0, 3 stays 3.
    if (w == -1 && PyErr_Occurred()) raise();
    if (overflow > 0) return LLONG_MAX;
    if (overflow < 0 || w < 0) return 0;
    return w;
}

// Runs one session on the state inherited from Session. run() goes through its stages in a fixed
// order, each relying on what the one before stored. Any PyErr that is not caught by protect()
// leaves run() at once, so finish() is skipped and nothing is saved or sent.
class Engine : public Session {
public:
    // args must hold at least eleven entries. Entry 7, the settings, is left out here because
    // run() receives it. The raw pointers are borrowed and must outlive the engine. The three
    // amounts are owned, since set_up() replaces them with rounded objects.
    explicit Engine(PyObject* module_, PyObject* const* args) {
        module = module_;
        module_namespace = PyModule_GetDict(module_);
        if (!module_namespace) raise();
        casino = args[0];
        table = args[1];
        currency = args[2];
        base_unit = args[3];
        initial_balance = Ref::borrow(args[4]);
        goal = Ref::borrow(args[5]);
        max_loss = Ref::borrow(args[6]);
        to_addr = args[8];
        version = args[9];
        live_stats = args[10];
    }

    void run(PyObject* number_arg) {
        Ref number = Ref::borrow(number_arg);
        Ref zero = integer(0);
        // The test is the interpreter's own ==, so 0.0 and False ask for the saved settings as
        // well.
        if (compare(number, zero, Py_EQ)) number = read_saved_settings(module);
        normalise(number);
        set_up();
        spin_loop();
        finish();
    }

private:
    // Reads number as sectors, progression and wait count, each with its own fallback: sector 1, a
    // single step of 1.0, and no waiting. For example ([2, 9, 5], [1, 2, 4], 3) gives sectors 2
    // and 5, steps 1.0, 2.0 and 4.0, and a wait of 3.
    void normalise(const Ref& number) {
        Ref seq;
        if (!protect([&] {
                Ref first = item(number, 0);
                if (is_list_or_tuple(first)) {
                    seq = first;
                } else {
                    Ref v = to_int(first.get());
                    seq = list_of({v.get()});
                }
            }))
            seq = Ref::steal(Py_BuildValue("[i]", 1));
        // Deliberately unprotected: a sector the interpreter cannot read as
        // an integer is the caller's mistake and ends the call.
        for_each(seq, [&](const Ref& element) {
            Ref v = to_int(element.get());
            int overflow = 0;
            long long sid = PyLong_AsLongLongAndOverflow(v.get(), &overflow);
            if (sid == -1 && PyErr_Occurred()) raise();
            // Accepted values index the seven-entry arrays, whose row 0 stands for no sector, so
            // anything outside 1 to 6 is dropped. List order and duplicates are kept, and both
            // matter later in settle_counters() and activate().
            if (!overflow && sid >= 1 && sid <= 6) sectors.push_back(static_cast<int>(sid));
        });
        if (sectors.empty()) sectors.push_back(1);

        // Collected in a local list so that a failure halfway leaves no partial progression: [1,
        // "x"] ends as the single step 1.0. It must never be empty, because spin_loop() indexes it
        // from step 0.
        std::vector<Ref> prog;
        if (!protect([&] {
                for_each(item(number, 1), [&](const Ref& element) { prog.push_back(to_float(element.get())); });
            }))
            prog.clear();
        if (prog.empty()) prog.push_back(real(1.0));
        progression = std::move(prog);

        if (!protect([&] { wait_losses = wait_count(to_int(item(number, 2).get())); })) wait_losses = 0;
    }

    void set_up() {
        for (int sid = 1; sid <= 6; ++sid) {
            // The middle index is 11 / 2 = 5, which makes 14 the centre of sector 1.
            centers[sid] = sector_table[sid][sector_table[sid].size() / 2];
            center_numbers[sid] = integer(centers[sid]);
            // The shifted one has to be 64 bits wide, since pockets run up to 36. in_sector() then
            // needs a single bit test instead of a search.
            for (int pocket : sector_table[sid]) pockets[sid] |= std::uint64_t{1} << pocket;
        }
        start_time = call(attr(global(module, name.time), name.time), {});
        label = text("Orvanta (Multi-Sector)");

        bool mute_called = false, message_told = false;
        // Waits until is_light turns false. The two flags keep the muting and the spoken messages
        // to the first pass, however long the wait lasts.
        while (truth(host_call(name.is_light, casino, table))) {
            if (!mute_called) {
                host_call(name.mute, casino, table);
                mute_called = true;
            }
            if (!message_told) {
                host_call(name.speak_message);
                sleep(pause.message);
                host_call(name.speak_message);
                message_told = true;
            }
            check_signals();
        }

        // Rounding comes before anything is derived from these amounts: the limits, the first
        // graph point and the final comparison with the starting balance all use the rounded
        // values.
        initial_balance = round2(initial_balance);
        balance = initial_balance;
        max_loss = round2(max_loss);
        goal = round2(goal);
        // Decided after rounding, because the type that matters is the one the limits are computed
        // from.
        limits_kept = plain_number(initial_balance) && plain_number(max_loss) && plain_number(goal);
        // One slot per step. Leaving the vector empty is what tells step_amount() to work out
        // every amount afresh.
        if (plain_number(Ref::borrow(base_unit))) step_amounts.resize(progression.size());

        spin = 1;
        spins = Ref::steal(PyList_New(0));
        balances = Ref::steal(PyList_New(0));
        for (int sid : sectors) {
            miss[sid] = 0;
            primed[sid] = false;
        }
        step_idx = 0;
        active_sector = 0;
        // Without a wait count betting starts on the first pass; otherwise the session watches
        // until activate() switches it on.
        betting_active = wait_losses == 0;

        Ref n = integer(kBetPositions);
        host_call(name.adjust_length_section, casino, table, n.get());

        if (live()) {
            Ref title = text("Live Stats"), icon = text("assets/Rotamo_logo.ico");
            live_graph = call(attr(global(module, name.Live_Graph), name.LiveGraph),
                              {title.get(), label.get(), icon.get(), initial_balance.get()});
            Ref zero = integer(0);
            // The graph opens with one point, the initial balance at spin 0, and a stake of zero.
            Ref xs = list_of({zero.get()});
            Ref ys = list_of({initial_balance.get()});
            window_call(name.update_graph, {label.get(), xs.get(), ys.get(), zero.get()});
            window_call(name.keep_alive, {});
        }
    }

    // A result that cannot be read as an integer becomes -1, which lies in no sector. It therefore
    // counts as a miss for every listed sector and as a loss for a placed bet.
    Ref normalize_result(const Ref& x) const {
        Ref r;
        if (!protect([&] { r = to_int(x.get()); })) r = integer(-1);
        return r;
    }

    bool per_number_limit_ok(Py_ssize_t step, const Ref& per_number_amount) {
        // Left operand first, as the interpreter evaluates the comparison.
        Ref rounded = step_amount(step, &StepAmounts::checked, [&] { return round2(per_number_amount); });
        // The table's maximum is asked of the host at every check, so a changed limit takes effect
        // at once; only the rounded stake may be kept.
        Ref limit = direct::item(host_call(name.max_bets, casino, table), 0);
        return direct::compare(rounded, limit, Py_LE);
    }

    // Both recomputed at every comparison, unless kept (see limits_kept).
    Ref loss_floor() {
        // With a start of 100 and a maximum loss of 30 the floor is 70; a goal of 20 puts the goal
        // line at 120.
        if (!limits_kept) return direct::sub(initial_balance, max_loss);
        if (!kept_floor) kept_floor = direct::sub(initial_balance, max_loss);
        return kept_floor;
    }
    Ref goal_line() {
        if (!limits_kept) return direct::add(initial_balance, goal);
        if (!kept_goal_line) kept_goal_line = direct::add(initial_balance, goal);
        return kept_goal_line;
    }

    // The x value is spin - 1, so the first point is 0. Both lists must grow together, since they
    // are handed on as matching coordinates.
    void record_point() {
        Ref x = integer(spin - 1);
        if (PyList_Append(spins.get(), x.get()) < 0 || PyList_Append(balances.get(), balance.get()) < 0) raise();
    }

    // Each pass works out the stake, checks the limits, bets or watches if the table is open,
    // settles a result if there is one, then checks the balance again. Every return is a normal
    // end of play that leads to finish(); errors leave as exceptions instead.
    void spin_loop() {
        Ref thirteen = integer(kBetPositions);
        Ref thirty_six = integer(36);
        Ref one = integer(1);
        for (;;) {
            check_signals();
            // With no wait count the bet stays on the first listed sector for the whole session,
            // since a win then does not clear active_sector.
            if (betting_active && !active_sector && wait_losses == 0) active_sector = sectors[0];

            // The step of this pass: activation and settlement move step_idx
            // only after the pass's amounts are used.
            const Py_ssize_t step = step_idx;
            // With a base unit of 0.1 and a multiplier of 2.0, the stake per number is 0.2, the
            // whole bet 0.2 * 13 = 2.6, and a win pays 36 * 0.2 = 7.2.
            Ref per_number_stake = step_amount(step, &StepAmounts::per_number_stake, [&] {
                return round2(direct::mul(Ref::borrow(base_unit), progression[static_cast<std::size_t>(step)]));
            });
            Ref bet_amount = step_amount(step, &StepAmounts::bet_amount,
                                         [&] { return round2(direct::mul(per_number_stake, thirteen)); });
            bool placed_bet = false;

            if (betting_active && active_sector) {
                if (!per_number_limit_ok(step, per_number_stake)) return;
                // balance - bet_amount first, then the floor, as written
                if (direct::difference_below(balance, bet_amount, [&] { return loss_floor(); })) return;
                if (direct::compare(balance, goal_line(), Py_GE)) return;
            }

            if (truth(host_call(name.can_I_bet, casino, table))) {
                // Recorded before the stake is taken off, so the point shows the balance ahead of
                // this pass's bet.
                record_point();
                if (live()) {
                    const Ref& stake = betting_active && active_sector ? bet_amount : no_stake;
                    window_call(name.update_graph, {label.get(), spins.get(), balances.get(), stake.get()});
                    window_call(name.keep_alive, {});
                }
                if (betting_active && active_sector) {
                    place_bet(step, bet_amount);
                    // Deducted only once place_bet() has returned, so the host's clicks are given
                    // the balance from before the bet, and a placement that throws leaves it
                    // unchanged.
                    balance = direct::rounded_sub(balance, bet_amount);
                    placed_bet = true;
                } else if (!betting_active) {
                    dummy_action();
                }
            }

            if (truth(host_call(name.bet_time_closed, casino, table))) {
                sleep(pause.after_close);
                if (truth(host_call(name.can_I_bet, casino, table))) {
                    ++spin;
                    Ref r = normalize_result(host_call(name.result_check, casino, table, one.get()));
                    settle_counters(r);
                    // Runs after the counters so that this result is already counted. The bet it
                    // switches on starts with a later pass: placed_bet is still false here, so the
                    // result that activated a sector never settles a bet on it.
                    if (!betting_active && wait_losses > 0) activate(r);
                    if (placed_bet && active_sector) {
                        if (in_sector(r, active_sector)) {
                            Ref payout = step_amount(step, &StepAmounts::payout, [&] {
                                return round2(direct::mul(thirty_six, per_number_stake));
                            });
                            balance = direct::rounded_add(balance, payout);
                            step_idx = 0;
                            // When a wait count is set, a win sends the session back to watching.
                            // Other sectors that are already primed stay so and can be activated
                            // by a later result.
                            if (wait_losses != 0) {
                                betting_active = false;
                                active_sector = 0;
                            }
                        } else {
                            // A loss moves one step on and then holds at the last: with three
                            // steps the index goes 0, 1, 2, 2.
                            step_idx = std::min(step_idx + 1, static_cast<Py_ssize_t>(progression.size()) - 1);
                        }
                    }
                }
            }

            // Checked on watching passes too. A balance exactly on the floor plays on, while one
            // exactly on the goal line ends the session.
            if (direct::compare(balance, loss_floor(), Py_LT)) return;
            if (direct::compare(balance, goal_line(), Py_GE)) return;
        }
    }

    // Every result moves every listed sector's counter (a sector listed
    // twice moves twice), then primes the sectors missed often enough.
    void settle_counters(const Ref& r) {
        // With sector 2 listed twice and a wait of 4, two misses in a row are enough to prime it.
        // A hit resets the count but not the primed flag, which is what lets activate() find a
        // primed sector on the very result that hits it.
        for (int sid : sectors) miss[sid] = in_sector(r, sid) ? 0 : miss[sid] + 1;
        if (wait_losses > 0)
            for (int sid : sectors)
                if (miss[sid] >= wait_losses) primed[sid] = true;
    }

    // The first listed primed sector holding the result becomes the bet.
    void activate(const Ref& r) {
        // Sectors overlap, so list order decides: 0 lies in both 2 and 4, and with both primed the
        // list 4, 2 bets on 4. Only the chosen sector loses its primed flag.
        for (int sid : sectors) {
            if (primed[sid] && in_sector(r, sid)) {
                active_sector = sid;
                betting_active = true;
                step_idx = 0;
                primed[sid] = false;
                return;
            }
        }
    }

    void finish() {
        record_point();
        Ref zero = integer(0);
        if (live()) {
            window_call(name.update_graph, {label.get(), spins.get(), balances.get(), zero.get()});
            window_call(name.keep_alive, {});
        }
        // The order of the tests matters, and the last text is the remainder. It also covers a
        // stop because the next bet would have crossed the floor: start 100, floor 70, balance 72
        // and a bet of 2.6 reports "Table Limit".
        const char* outcome_text = compare(balance, goal_line(), Py_GE)         ? "Won"
                                   : compare(balance, loss_floor(), Py_LT)      ? "Lost"
                                   : compare(balance, initial_balance, Py_EQ) ? "Tied"
                                                                                : "Table Limit";
        Ref outcome = text(outcome_text);
        Ref end_time = call(attr(global(module, name.time), name.time), {});
        Ref seconds = to_int(sub(end_time, start_time).get());
        Ref total_time = host_call(name.format_time, seconds.get());
        Ref date_format = text("%d/%m/%Y");
        Ref now = call_method(global(module, name.datetime), name.now, {});
        Ref formatted_date = call_method(now, name.strftime, {date_format.get()});

        // The balance history and the record are saved before the report is sent, so an error in
        // sending cannot lose them. The window's run comes last for the same reason.
        host_call(name.save_balance, spins.get());
        host_call(name.save_balance, balances.get());
        Ref strategy_name = text("Orvanta");
        Ref record = list_of({formatted_date.get(), casino, strategy_name.get(), base_unit, initial_balance.get(),
                              goal.get(), balance.get(), outcome.get(), total_time.get()});
        host_call(name.save_data, record.get());

        Ref sender = text(kReportSender);
        call_kw(attr(global(module, name.Rotamo), name.send_email),
                {casino, table, to_addr, outcome.get(), currency, base_unit, initial_balance.get(), balance.get(),
                 goal.get(), total_time.get(), strategy_name.get()},
                {{name.from_addr, sender.get()}});

        if (live()) window_call(name.run, {});
    }
};

}  // namespace

// Builds the names on the first call and keeps them in process(), so the returned reference stays
// valid for later sessions. One name found on the module type is enough to turn off the direct
// namespace lookup, and Session::lookup() then uses plain attribute access for everything.
const LiveNames& live_names() {
    auto& made = process().live_names;
    if (!made) {
        made.emplace();
        bool on_module_type = false;
        for (PyObject* n : made->all())
            on_module_type |= PyObject_HasAttr(reinterpret_cast<PyObject*>(&PyModule_Type), n) != 0;
        made->module_entries = !on_module_type;
    }
    return *made;
}

bool Session::in_sector(const Ref& res, int sid) const {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(res.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) raise();
    // The range test must come before the shift, which is undefined for negative counts or counts
    // of 64 and more. Result 14 tests bit 14, which is set for sector 1; the -1 of an unreadable
    // result is rejected here.
    return !overflow && v >= 0 && v <= 36 && (pockets[sid] >> v & 1) != 0;
}

// The engine lives on the stack, so its references are released whether run() returns or throws. A
// PyErr passes through to the caller, which has to restore it.
Ref orvanta_strategy(PyObject* module, PyObject* const* args) {
    Engine engine(module, args);
    engine.run(args[7]);
    return none();
}

}  // namespace orv
