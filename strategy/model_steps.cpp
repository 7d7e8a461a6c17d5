// The per-step tables of the offline model and the proofs that they read the
// session exactly as the interpreter does; see model_steps.hpp.
#include "model_steps.hpp"

#include <algorithm>
#include <cmath>

namespace orv {

// --- Doubles ------------------------------------------------------------------

namespace {

// An exact float, or an int (bools included: they compute as 0 and 1) small
// enough to be one.
std::optional<double> exact_double(PyObject* v, bool& any_int) {
    if (PyFloat_CheckExact(v)) return PyFloat_AS_DOUBLE(v);
    if (!PyLong_CheckExact(v) && !PyBool_Check(v)) return std::nullopt;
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

}  // namespace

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
        // With an int among the amounts the interpreter computes some sums and
        // products exactly as ints, where doubles would round: every int
        // result of a session (the balance stays between the loss floor and
        // the goal line, give or take one stake and one payout) must stay
        // below 2^53.
        const double reach = std::fabs(a.initial_balance) + std::fabs(a.goal) + std::fabs(a.max_loss) +
                             (8 + 36 + 8) * 485.0 * std::fabs(a.base_unit);
        if (!(reach < 0x1p51)) return std::nullopt;
    }
    return a;
}

FloatSteps::FloatSteps(const Amounts& a) {
    initial_balance = round2(a.initial_balance);
    const double max_loss = round2(a.max_loss);
    const double goal = round2(a.goal);
    floor = initial_balance - max_loss;
    line = initial_balance + goal;
    for (int i = 0; i < kSteps; ++i) {
        const auto m = static_cast<double>(kProg[i]);
        bet[i] = round2(8.0 * a.base_unit * m);
        stake[i] = round2(bet[i]);
        payout[i] = 36.0 * a.base_unit * m;
    }
}

// --- Whole cents --------------------------------------------------------------
//
// Write D(k) for the double nearest k/100 (k / 100.0: IEEE division rounds
// to nearest); round2 returns D(n) for the cent n nearest its argument.
//
// Claim: below the bound B (every amount that can occur in the session,
// balances, stakes, payouts and the limits, under 2^40 in magnitude), for
// whole k and s and any double p that is at least 0.05 cent away from a half
// cent, with c the cent nearest p:
//   round2(D(k) - D(s)) = D(k - s)   and   round2(D(k) + p) = D(k + c).
// Proof: a double below 2^41 is within 2^-13 of any value it rounds (half an
// ulp). D(k) - D(s) is off k/100 - s/100 by at most three such errors (both
// operands and the subtraction), under 0.0004, far inside half a cent; so
// the nearest cent is k - s. D(k) + p is off k/100 + p by at most two, under
// 0.03 cent, and p is within 0.45 cent of c/100: the sum lies within 0.5 cent
// of (k + c)/100 and round2 lands on k + c.
//
// The limit tests compare unrounded doubles (23.39 - 3.4 is
// 19.990000000000002), so they are not read in cents: D(k) - bet >= floor and
// D(k) < line are monotonic in k, and their thresholds are found by
// evaluating those very comparisons at neighbouring k.

namespace {

constexpr double kBound = 0x1p39;  // half of the proof's bound: sums below stay exact enough
constexpr double kPayoutMargin = 0.45;  // cents from the cent nearest a payout
constexpr int kSearch = 64;             // steps a threshold may lie from its estimate

double at(std::int64_t k) { return static_cast<double>(k) / 100.0; }

// The cents k with D(k) == d.
std::optional<std::int64_t> cents(double d) {
    const double n = std::nearbyint(d * 100.0);
    const auto k = static_cast<std::int64_t>(n);
    if (at(k) != d) return std::nullopt;
    return k;
}

// The cent c nearest p when p lies within kPayoutMargin cents of it.
std::optional<std::int64_t> payout_cents(double p) {
    const double y = p * 100.0;
    const double e = std::fma(p, 100.0, -y);  // p * 100 is exactly y + e
    const double n = std::nearbyint(y);
    if (!(std::fabs(y - n) + std::fabs(e) <= kPayoutMargin)) return std::nullopt;
    return static_cast<std::int64_t>(n);
}

// The smallest k with passes(k), for passes false below and true above it,
// starting from an estimate near the threshold.
template <class Passes>
std::optional<std::int64_t> threshold(double estimate, Passes&& passes) {
    auto k = static_cast<std::int64_t>(std::floor(estimate));
    for (int step = 0; step < kSearch; ++step) {
        if (passes(k - 1)) {
            --k;
        } else if (!passes(k)) {
            ++k;
        } else {
            return k;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<CentSteps> CentSteps::prove(const FloatSteps& t) {
    double reach = std::fabs(t.initial_balance) + std::fabs(t.floor) + std::fabs(t.line);
    double most = 0.0;
    for (int i = 0; i < kSteps; ++i) {
        for (double x : {t.bet[i], t.stake[i], t.payout[i]}) {
            // std::max drops a NaN: each value is checked on its own.
            if (!(std::fabs(x) < kBound)) return std::nullopt;
            most = std::max(most, std::fabs(x));
        }
    }
    reach += 2 * most;
    // Also false for infinities and NaN.
    if (!(reach < kBound)) return std::nullopt;

    CentSteps c{};
    auto initial = cents(t.initial_balance);
    if (!initial) return std::nullopt;
    c.initial = *initial;
    auto line = threshold(t.line * 100.0, [&](std::int64_t k) { return !(at(k) < t.line); });
    if (!line) return std::nullopt;
    c.below_line = *line - 1;
    for (int i = 0; i < kSteps; ++i) {
        auto stake = cents(t.stake[i]);
        auto payout = payout_cents(t.payout[i]);
        const double bet = t.bet[i];
        auto lowest = threshold((t.floor + bet) * 100.0, [&](std::int64_t k) { return at(k) - bet >= t.floor; });
        if (!stake || !payout || !lowest) return std::nullopt;
        c.stake[i] = *stake;
        c.payout[i] = *payout;
        c.lowest[i] = *lowest;
    }
    return c;
}

}  // namespace orv
