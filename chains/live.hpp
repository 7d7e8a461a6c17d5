// The live strategy's bookkeeping chain of (balance, step), solved for the
// expected visits of every state from the start. The simulated host works
// out the amounts (odds/live.py) and hands over the lattice in cents.
#pragma once

#include "visits.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace chains {

struct LiveInput {
    long long start, floor, goal;  // cents: the start, the lowest balance above the floor, the goal line
    long long step, lo, hi;        // lattice: balance = start + step * j for lo <= j < hi
    int depth;                     // positions of the progression tracked (at least its length)
    std::vector<long long> bet, payout, fits;  // per progression step, cents
    std::vector<bool> allowed;                 // the table takes the stake
    int wait_depth;                            // 0, or the wait + 1 when watching is timed
    double work;                               // multiply-adds allowed before giving up
    Method method = Method::choose;
};

struct LiveResult {
    long long reachable;
    double never;
    std::vector<std::pair<long long, double>> final;  // balance in cents, probability; ascending
    double bets, staked;                              // expected bets, expected staked in cents
    double watch_primed, watch_fresh;                 // hits leading back to watching, by priming
    long long sweeps;   // Gauss-Seidel sweeps made; 0 when solved by the banded elimination
    double unresolved;  // probability not accounted for when the solve stopped
};

// nullopt when the chain cannot be solved within the work allowed.
std::optional<LiveResult> live(const LiveInput& in);

}  // namespace chains
