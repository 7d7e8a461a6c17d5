// The offline model: one simulated session, the success estimate and the
// best base unit of a table.
//
// A session runs on doubles wherever doubles give exactly what the
// interpreter's operators give, and on the interpreter's own objects
// otherwise. Spins are random.randint(0, 36) on the namespace's `random`;
// while that call provably ends in the stock generator's getrandbits(6), the
// generator's C method is called directly, drawing exactly the same numbers.
#include "draws.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>

namespace orv {
namespace {

constexpr int kSteps = 27;
constexpr std::array<long, kSteps> kProg = {1,  1,  1,  1,  2,  2,   3,   4,   5,   6,   8,   10,  13, 17,
                                            22, 29, 37, 48, 62, 80, 104, 134, 173, 224, 290, 375, 485};
constexpr std::array<long, 8> kWinning = {8, 11, 17, 20, 27, 30, 31, 34};
constexpr int kRepetition = 10000;
// Sessions between two looks at pending signals and other threads; Python
// code may run there, so the draw guard is checked again afterwards.
constexpr int kCheckEvery = 32;

constexpr std::uint64_t winning_mask() {
    std::uint64_t m = 0;
    for (long n : kWinning) m |= std::uint64_t{1} << n;
    return m;
}

bool is_winning(long n) { return n >= 0 && n < 64 && ((winning_mask() >> n) & 1) != 0; }

enum class Outcome { yes, no, none };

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

// --- Sessions -----------------------------------------------------------------

// The four amounts as doubles, where double arithmetic on them is exactly the
// interpreter's: exact floats, and exact ints small enough that every int
// result of the session (its balance stays between the loss floor and the
// goal line, give or take one stake and one payout) is below 2^53.
struct Amounts {
    double base_unit, initial_balance, goal, max_loss;
};

std::optional<double> exact_double(PyObject* v, bool& any_int) {
    if (PyFloat_CheckExact(v)) return PyFloat_AS_DOUBLE(v);
    if (!PyLong_CheckExact(v)) return std::nullopt;
    int overflow = 0;
    const long long i = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow || (i == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return std::nullopt;
    }
    if (i > (1LL << 50) || i < -(1LL << 50)) return std::nullopt;
    any_int = true;
    return static_cast<double>(i);
}

std::optional<Amounts> exact_amounts(PyObject* const* args) {
    bool any_int = false;
    std::array<double, 4> v{};
    for (int k = 0; k < 4; ++k) {
        auto d = exact_double(args[k], any_int);
        if (!d) return std::nullopt;
        v[k] = *d;
    }
    Amounts a{v[0], v[1], v[2], v[3]};
    if (any_int) {
        const double reach = std::fabs(a.initial_balance) + std::fabs(a.goal) + std::fabs(a.max_loss) +
                             (8 + 36 + 8) * 485.0 * std::fabs(a.base_unit);
        if (!(reach < 0x1p51)) return std::nullopt;
    }
    return a;
}

// One session on doubles; every step as the model states it.
class FastSession {
public:
    explicit FastSession(const Amounts& a) {
        initial_balance_ = round2(a.initial_balance);
        const double max_loss = round2(a.max_loss);
        const double goal = round2(a.goal);
        floor_ = initial_balance_ - max_loss;
        line_ = initial_balance_ + goal;
        for (int i = 0; i < kSteps; ++i) {
            const auto m = static_cast<double>(kProg[i]);
            bet_[i] = round2(8.0 * a.base_unit * m);
            stake_[i] = round2(bet_[i]);
            payout_[i] = 36.0 * a.base_unit * m;
        }
    }

    // spin() draws one number and tells whether it is a hit.
    template <class Spin>
    Outcome run(Spin&& spin) const {
        double balance = initial_balance_;
        int index = 0;
        double bet = bet_[0];
        for (;;) {
            if (!(balance - bet >= floor_)) break;
            if (!(balance < line_)) break;
            balance = round2(balance - stake_[index]);
            if (spin()) {
                balance = round2(balance + payout_[index]);
                index = 0;
            } else if (++index >= kSteps) {
                break;  // keeps the step-27 stake for the outcome
            }
            bet = bet_[index];
        }
        if (balance >= line_) return Outcome::yes;
        if (balance - bet < floor_) return Outcome::no;
        return Outcome::none;
    }

private:
    double initial_balance_, floor_, line_;
    std::array<double, kSteps> bet_, stake_, payout_;
};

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

// Sessions for one set of arguments; the kind of path is decided once.
class Simulation {
public:
    explicit Simulation(PyObject* const* args) : args_(args) {
        if (auto a = exact_amounts(args)) fast_.emplace(*a);
    }

    Outcome session(Draws& draws) {
        if (!fast_) {
            draws.stale();
            return generic_session(draws, winning_, args_);
        }
        if (draws.direct()) return fast_->run([&] { return is_winning(draws.draw_direct()); });
        draws.stale();  // the calls below run Python code: check again next time
        return fast_->run([&] { return winning_.contain(draws.draw_call()); });
    }

private:
    PyObject* const* args_;
    std::optional<FastSession> fast_;
    WinningNumbers winning_;
};

// Lets the host's other threads run during a long estimate, as the
// interpreter's own loop would. A thread waiting for the GIL asks for it only
// after a whole switch interval, and each release wakes it and restarts that
// wait: releasing more often than that would starve it.
class ThreadTurns {
public:
    // The interval as sys.setswitchinterval set it, read without running any
    // Python code.
    ThreadTurns()
        : last_(Clock::now()), period_(2 * std::chrono::microseconds(_PyEval_GetSwitchInterval())) {}

    void give() {
        if (Clock::now() - last_ < period_) return;
        PyThreadState* self = PyEval_SaveThread();
        PyEval_RestoreThread(self);
        last_ = Clock::now();
    }

private:
    using Clock = std::chrono::steady_clock;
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
            // Ctrl-C ends a long estimate at once.
            if (PyErr_CheckSignals() < 0) raise();
            turns.give();
            draws.stale();
        }
        Ref simulator = global(module, names().simulator);
        if (is_own_simulator(simulator.get())) {
            if (!own) own.emplace(args);
            if (own->session(draws) == Outcome::yes) ++result;
        } else {
            // A replacement gets the arguments exactly as received.
            Ref r = call(simulator, {args[0], args[1], args[2], args[3]});
            draws.stale();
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
    Ref it = Ref::steal(PyObject_GetIter(base_units.get()));
    for (;;) {
        PyObject* next = PyIter_Next(it.get());
        if (!next) {
            if (PyErr_Occurred()) raise();
            break;
        }
        Ref base_unit = Ref::steal(next);
        const bool fits = compare(base_unit.get(), goal, Py_LE) && compare(base_unit.get(), initial_balance, Py_LE) &&
                          compare(base_unit.get(), max_loss, Py_LE);
        Ref estimate = fits ? call(global(module, "Orvanta_Percentage"),
                                   {base_unit.get(), initial_balance, goal, max_loss, username, Py_True})
                            : real(0.0);
        if (PyList_Append(percentages.get(), estimate.get()) < 0) raise();
    }
    Ref max_percentage = call(global(module, "max"), {percentages.get()});
    Ref index = call_method(percentages, "index", {max_percentage.get()});
    Ref chosen = Ref::steal(PyObject_GetItem(base_units.get(), index.get()));
    return Ref::steal(PyTuple_Pack(2, chosen.get(), max_percentage.get()));
}

}  // namespace orv
