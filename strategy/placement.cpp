// Putting a decided bet on the table through the host's plan, and the
// dummy action of a watching pass.
#include "session.hpp"

namespace orv {

namespace {

// range(count) as a loop bound: what the interpreter accepts as an index.
Py_ssize_t repeat_count(PyObject* count) {
    Ref index = Ref::steal(PyNumber_Index(count));
    Py_ssize_t n = PyNumber_AsSsize_t(index.get(), PyExc_OverflowError);
    if (n == -1 && PyErr_Occurred()) raise();
    return n;
}

}  // namespace

void Session::place_bet(Py_ssize_t step, const Ref& bet_amount) {
    const Ref& center_num = center_numbers[active_sector];
    const Ref& n = positions;
    Ref amount = step_amount(step, &StepAmounts::placed, [&] { return round2(bet_amount); });
    Ref plan = host_call(name.optimize_bet_placement, casino, table, currency, n.get(), amount.get(), version);
    if (direct::equals_text(plan, old_way)) {
        // Chip-combination method: the host names how many clicks per chip.
        Ref per_number = step_amount(step, &StepAmounts::per_number,
                                     [&] { return round2(direct::truediv(bet_amount, thirteen_f)); });
        Ref unit_counts_dict = host_call(name.find_best_combination, casino, table, currency, per_number.get(),
                                         version);
        for_each(call_method(unit_counts_dict, name.items, {}), [&](const Ref& entry) {
            direct::Pair pair = direct::unpack2(entry);
            host_call(name.click_at_base_unit, casino, table, currency, pair.first.get(), balance.get(),
                      initial_balance.get(), version);
            for (Py_ssize_t k = 0, count = repeat_count(pair.second.get()); k < count; ++k) {
                host_call(name.click_on_the_wheel, casino, table, center_num.get());
                sleep(pause.chip);
            }
        });
        return;
    }

    // Optimised method: only the second answer is followed (the host may
    // prepare its plan on the first request).
    plan = host_call(name.optimize_bet_placement, casino, table, currency, n.get(), amount.get(), version);
    direct::Pair parts = direct::unpack2(plan);
    const Ref& bets = parts.first;
    const Ref& doubles = parts.second;
    const Py_ssize_t steps = length(bets);
    for (Py_ssize_t i = 0; i < steps; ++i) {
        Ref chip = direct::item(bets, i);
        if (direct::compare(chip, zero, Py_NE)) {
            host_call(name.click_at_base_unit, casino, table, currency, chip.get(), balance.get(),
                      initial_balance.get(), version);
            host_call(name.click_on_the_wheel, casino, table, center_num.get());
            sleep(pause.chip);
        }
        Ref presses = direct::item(doubles, i);
        if (direct::compare(presses, zero, Py_NE)) {
            for (Py_ssize_t k = 0, count = repeat_count(presses.get()); k < count; ++k) {
                // This casino's table needs longer to register a double.
                sleep(direct::equals_text(Ref::borrow(casino), stake_us) ? pause.double_stake_us : pause.double_press);
                host_call(name.click_at_double, casino, table, initial_balance.get(), version);
            }
        }
    }
}

void Session::dummy_action() {
    // Keeps the table from idling us out while watching; a failure here
    // must never end the session.
    protect([&] {
        Ref base_units_available = host_call(name.get_base_units, casino, table, currency);
        Ref min_chip = truth(base_units_available)
                           ? direct::call(global(module, name.min).get(), base_units_available.get())
                           : real(0.01);
        host_call(name.click_at_base_unit, casino, table, currency, min_chip.get(), balance.get(),
                  initial_balance.get(), version);
        host_call(name.click_on_black, casino, table);
        sleep(pause.undo);
        host_call(name.click_at_undo, casino, table, balance.get(), initial_balance.get());
    });
}

}  // namespace orv
