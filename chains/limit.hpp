// The most any staking rule can reach: the largest chance of reaching the
// goal line when every balance may lay any stake the table takes, solved on
// the cents lattice by modified policy iteration with a proven error bound.
#pragma once

#include <cstdint>
#include <vector>

namespace chains {

struct LimitInput {
    long long start, goal, step;  // cents: balance = start + step * j; goal: the first balance that wins
    long long lo, n;              // lattice positions lo .. lo + n - 1, from the lowest balance up
    // Per stake, by rising bet: the bet, what a hit returns, and the lowest
    // balance at which the bet still fits above the loss floor (all cents).
    std::vector<long long> bet, payout, fits;
    double hit;      // chance that a bet is booked as a hit
    double horizon;  // bound on the expected number of bets of any rule from any balance
};

struct LimitResult {
    std::vector<double> value;        // per lattice position: the best chance of reaching the goal
    std::vector<std::int32_t> stake;  // per lattice position: the stake index that reaches it, -1 for none
    double residual;                  // largest gain one more improving sweep could make
    long long sweeps, improvements;
};

LimitResult limit(const LimitInput& in);

}  // namespace chains
