// The offline model: one simulated session, the success estimate and the
// best base unit of a table.
//
// A session runs on whole cents or on doubles wherever either gives exactly
// what the interpreter's operators give (model_steps.hpp), and on the
// interpreter's own objects otherwise. Spins are random.randint(0, 36) on
// the namespace's `random`, by the cheapest route that provably draws the
// same numbers (draws.hpp).
#include "draws.hpp"
#include "model_steps.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace orv {
namespace {

constexpr int kRepetition = 10000;
// Sessions between two looks at pending signals and other threads; Python
// code may run there, so the draw guard is checked again afterwards.
constexpr int kCheckEvery = 32;

bool is_winning(long n) { return n >= 0 && n < 64 && ((winning_mask() >> n) & 1) != 0; }

// result in winning_numbers, with a list's own comparisons for anything but
// a plain int (a replaced randint may return any object).
class WinningNumbers {
public:
    bool contain(const Ref& result) {
        if (PyLong_CheckExact(result.get())) {
            int overflow = 0;
            const long v = PyLong_AsLongAndOverflow(result.get(), &overflow);
            if (v == -1 && PyErr_Occurred()) raise();
            return overflow == 0 && is_winning(v);
        }
        if (!list_) {
            list_ = Ref::steal(PyList_New(0));
            for (long n : kWinning)
                if (PyList_Append(list_.get(), integer(n).get()) < 0) raise();
        }
        const int r = PySequence_Contains(list_.get(), result.get());
        if (r < 0) raise();
        return r != 0;
    }

private:
    Ref list_;
};

Ref outcome_object(Outcome o) {
    switch (o) {
        case Outcome::yes: return text("yes");
        case Outcome::no: return text("no");
        default: return none();
    }
}

// One session on the interpreter's objects and operators, in the model's
// order of evaluation, for any other kind of amount.
Outcome generic_session(Draws& draws, WinningNumbers& winning, PyObject* const* args) {
    Ref initial_balance = round2(args[1]);
    Ref balance = initial_balance;
    Ref max_loss = round2(args[3]);
    Ref goal = round2(args[2]);
    const Ref eight = integer(8), thirty_six = integer(36);
    const Ref bu = Ref::borrow(args[0]);
    auto bet_at = [&](int i) { return round2(mul(mul(eight, bu), integer(kProg[i]))); };
    int index = 0;
    Ref bet = bet_at(index);
    // balance - bet against the loss floor, the left side computed first:
    // C++ leaves the order of call arguments open.
    auto versus_floor = [&](int op) {
        Ref left = sub(balance, bet);
        Ref floor = sub(initial_balance, max_loss);
        return compare(left, floor, op);
    };
    for (;;) {
        if (!versus_floor(Py_GE)) break;
        if (!compare(balance, add(initial_balance, goal), Py_LT)) break;
        balance = round2(sub(balance, round2(bet)));
        if (winning.contain(draws.draw_call())) {
            balance = round2(add(balance, mul(mul(thirty_six, bu), integer(kProg[index]))));
            index = 0;
        } else if (++index >= kSteps) {
            break;
        }
        bet = bet_at(index);
    }
    if (compare(balance, add(initial_balance, goal), Py_GE)) return Outcome::yes;
    if (versus_floor(Py_LT)) return Outcome::no;
    return Outcome::none;
}

// Sessions for one set of arguments; the reading is decided once.
class Simulation {
public:
    explicit Simulation(PyObject* const* args) : args_(args) {
        if (auto a = exact_amounts(args)) {
            floats_.emplace(*a);
            cents_ = CentSteps::prove(*floats_);
        }
    }

    Outcome session(Draws& draws) {
        if (!floats_) return generic_session(draws, winning_, args_);
        switch (draws.route()) {
            case Draws::Route::in_place: {
                Spins& spins = draws.spins();
                return play_on([&] { return hit_of(spins.next()); });
            }
            case Draws::Route::c_method:
                return play_on([&] { return static_cast<int>(is_winning(draws.draw_c())); });
            default:
                return play_on([&] { return static_cast<int>(winning_.contain(draws.draw_call())); });
        }
    }

private:
    template <class Hit>
    Outcome play_on(Hit&& hit) {
        return cents_ ? play(*cents_, hit) : play(*floats_, hit);
    }

    PyObject* const* args_;
    std::optional<FloatSteps> floats_;
    std::optional<CentSteps> cents_;
    WinningNumbers winning_;
};

// Lets the host's other threads run during a long estimate, as the
// interpreter's own loop would. A thread waiting for the GIL asks for it only
// after a whole switch interval, and each release wakes it and restarts that
// wait: releasing more often than that would starve it.
class ThreadTurns {
public:
    // The interval as sys.setswitchinterval set it, read once per estimate.
    ThreadTurns() : last_(Clock::now()), period_(twice_the_switch_interval()) {}

    void give() {
        if (Clock::now() - last_ < period_) return;
        PyThreadState* self = PyEval_SaveThread();
        PyEval_RestoreThread(self);
        last_ = Clock::now();
    }

private:
    using Clock = std::chrono::steady_clock;

    static Clock::duration twice_the_switch_interval() {
        Ref seconds = call_method(standard_module("sys"), "getswitchinterval", {});
        const double s = PyFloat_AsDouble(seconds.get());
        if (s == -1.0 && PyErr_Occurred()) raise();
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(2 * s));
    }

    Clock::time_point last_;
    Clock::duration period_;
};

}  // namespace

Ref orvanta_simulator(PyObject* module, PyObject* const* args) {
    Draws draws(module);
    Simulation simulation(args);
    return outcome_object(simulation.session(draws));
}

Ref orvanta_percentage(PyObject* module, PyObject* const* args) {
    PyObject* already_checked = args[5];
    if (!already_checked || !truth(already_checked))
        print_line(module, "Please wait while calculating the probability ...");
    Draws draws(module);
    ThreadTurns turns;
    std::optional<Simulation> own;
    Ref yes;
    long long result = 0;
    for (int run = 0; run < kRepetition; ++run) {
        if (run % kCheckEvery == 0) {
            // Signal handlers and other threads run Python code, and see the
            // generator exactly where the sessions so far left it.
            draws.stale();
            // Ctrl-C ends a long estimate at once.
            if (PyErr_CheckSignals() < 0) raise();
            turns.give();
        }
        Ref simulator = global(module, names().simulator);
        if (is_own_simulator(simulator.get())) {
            if (!own) own.emplace(args);
            if (own->session(draws) == Outcome::yes) ++result;
        } else {
            // A replacement gets the arguments exactly as received.
            draws.stale();
            Ref r = call(simulator, {args[0], args[1], args[2], args[3]});
            if (!yes) yes = text("yes");
            if (compare(r, yes, Py_EQ)) ++result;
        }
    }
    return real(static_cast<double>(result * 100) / static_cast<double>(kRepetition));
}

Ref orvanta_optimal_base_unit(PyObject* module, PyObject* const* args) {
    PyObject* casino = args[0];
    PyObject* table = args[1];
    PyObject* currency = args[2];
    PyObject* initial_balance = args[3];
    PyObject* goal = args[4];
    PyObject* max_loss = args[5];
    PyObject* username = args[6];

    print_line(module, "Please wait while calculating the optimal base unit ...");
    Ref percentages = Ref::steal(PyList_New(0));
    Ref base_units = call(host(module, "get_base_units"), {casino, table, currency});
    for_each(base_units, [&](const Ref& base_unit) {
        const bool fits = compare(base_unit.get(), goal, Py_LE) && compare(base_unit.get(), initial_balance, Py_LE) &&
                          compare(base_unit.get(), max_loss, Py_LE);
        Ref estimate = fits ? call(global(module, "Orvanta_Percentage"),
                                   {base_unit.get(), initial_balance, goal, max_loss, username, Py_True})
                            : real(0.0);
        if (PyList_Append(percentages.get(), estimate.get()) < 0) raise();
    });
    Ref max_percentage = call(global(module, "max"), {percentages.get()});
    Ref index = call_method(percentages, "index", {max_percentage.get()});
    Ref chosen = Ref::steal(PyObject_GetItem(base_units.get(), index.get()));
    return Ref::steal(PyTuple_Pack(2, chosen.get(), max_percentage.get()));
}

}  // namespace orv
