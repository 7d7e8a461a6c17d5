// One session of the offline model on machine numbers: per-step tables made
// once per set of arguments, and the loop that plays a session on them.
//
// Two readings, each used only where it is proven to be the interpreter's:
//  - FloatSteps: the amounts as doubles, every operation as the model states
//    it (exact floats, and ints small enough that double arithmetic on them
//    is exact);
//  - CentSteps: the same session on whole cents, integers only, derived from
//    FloatSteps and accepted only when every rounding on the way provably
//    lands where the doubles would land.
#pragma once

#include "orvanta.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace orv {

// kSteps, kProg and kWinning: the offline model, from common/model.hpp.

constexpr std::uint64_t winning_mask() {
    std::uint64_t m = 0;
    for (long n : kWinning) m |= std::uint64_t{1} << n;
    return m;
}

// 1 for a hit, 0 otherwise; v is a spin 0..36.
inline int hit_of(int v) { return static_cast<int>((winning_mask() >> v) & 1U); }

enum class Outcome { yes, no, none };

// The four arguments as doubles, where double arithmetic on them is exactly
// the interpreter's; nullopt for any other kind of amount.
struct Amounts {
    double base_unit, initial_balance, goal, max_loss;
};
std::optional<Amounts> exact_amounts(PyObject* const* args);

struct FloatSteps {
    double initial_balance, floor, line;  // floor: the loss floor, line: the goal line
    std::array<double, kSteps> bet, stake, payout;
    explicit FloatSteps(const Amounts& a);
};

// hit() spins once and says 1 for a hit, 0 for a miss.
template <class Hit>
Outcome play(const FloatSteps& t, Hit&& hit) {
    double balance = t.initial_balance;
    int index = 0;
    double bet = t.bet[0];
    for (;;) {
        if (!(balance - bet >= t.floor)) break;
        if (!(balance < t.line)) break;
        balance = round2(balance - t.stake[index]);
        if (hit()) {
            balance = round2(balance + t.payout[index]);
            index = 0;
        } else if (++index >= kSteps) {
            break;  // keeps the step-27 stake for the outcome
        }
        bet = t.bet[index];
    }
    if (balance >= t.line) return Outcome::yes;
    if (balance - bet < t.floor) return Outcome::no;
    return Outcome::none;
}

// A balance b of FloatSteps is always round2 of something: the double
// nearest k/100 for a whole number of cents k. Here the session keeps k.
struct CentSteps {
    std::int64_t initial;                      // cents of the starting balance
    std::int64_t below_line;                   // largest k still below the goal line
    std::array<std::int64_t, kSteps> lowest;  // smallest k whose stake keeps to the loss floor
    std::array<std::int64_t, kSteps> stake, payout;
    // The cent reading of t, or nullopt when it cannot be proven identical.
    static std::optional<CentSteps> prove(const FloatSteps& t);
};

template <class Hit>
Outcome play(const CentSteps& t, Hit&& hit) {
    std::int64_t k = t.initial;
    int index = 0;
    for (;;) {
        if (k < t.lowest[index] || k > t.below_line) break;
        k -= t.stake[index];
        // A hit pays and goes back to step 1, without a branch on the spin.
        const int h = hit();
        k += t.payout[index] & -static_cast<std::int64_t>(h);
        const int next = (index + 1) & (h - 1);
        if (next == kSteps) break;  // keeps the step-27 stake for the outcome
        index = next;
    }
    if (k > t.below_line) return Outcome::yes;
    if (k < t.lowest[index]) return Outcome::no;
    return Outcome::none;
}

}  // namespace orv
