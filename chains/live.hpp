// The live strategy's bookkeeping chain of (balance, step), solved for the
// expected visits of every state from the start. The simulated host works
// out the amounts (odds/live.py) and hands over the lattice in cents.
//
// Built once (LiveChain::build checks the description and lays out the
// states), then solved (solve) within a bound on the work.
#pragma once

#include "status.hpp"
#include "visits.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace chains {

struct LiveInput {
    long long start = 0, floor = 0, goal = 0;  // cents: the start, the lowest balance above the floor, the goal line
    long long step = 1, lo = 0, hi = 0;        // lattice: balance = start + step * j for lo <= j < hi
    int depth = 0;                             // positions of the progression tracked (at least its length)
    std::vector<long long> bet, payout, fits;  // per progression step, cents
    std::vector<bool> allowed;                 // the table takes the stake
    int wait_depth = 0;                        // 0, or the wait + 1 when watching is timed
};

struct LiveResult {
    Status status = Status::invalid_input;
    long long reachable = 0;
    double never = 0.0;
    std::vector<std::pair<long long, double>> final;  // balance in cents, probability; ascending
    double bets = 0.0, staked = 0.0;                  // expected bets, expected staked in cents
    double watch_primed = 0.0, watch_fresh = 0.0;     // hits leading back to watching, by priming
    long long sweeps = 0;  // Gauss-Seidel sweeps made (alone or in BiCGSTAB); 0 when solved by the banded elimination
    double bound = 0.0;    // no probability is further than this from the exact one
    double work = 0.0;     // multiply-adds spent on the solve
};

// States of a lattice, in cents; more are refused before any are laid out.
constexpr long long kMaxLattice = 1LL << 30;

class LiveChain {
public:
    // Status::invalid_input (and nothing laid out) for a description that is
    // inconsistent or out of range; checked before any arithmetic on it.
    static LiveChain build(const LiveInput& in);

    Status status() const { return status_; }
    long long reachable() const { return reachable_; }
    std::size_t solved_states() const { return order_.size(); }

    // Solved within `work` multiply-adds (`method` forced only by the tests;
    // `race` as for visits()).
    LiveResult solve(double work, Method method = Method::choose, bool race = true) const;

private:
    using Node = std::int32_t;
    static constexpr Node kExit = -1;

    long long balance(std::size_t i) const;
    int step_of(std::size_t i) const;
    bool inside(long long k) const { return in_.floor <= k && k < in_.goal; }
    bool on_lattice(long long k) const;
    Node node(long long k, int d) const;

    LiveInput in_;
    Status status_ = Status::invalid_input;
    std::size_t n_ = 0;
    long long reachable_ = 0;
    bool bets_ = false;           // the first bet is placed
    bool ends_ = false;           // the start can end at all
    std::vector<Node> miss_, hit_;
    std::vector<Node> order_, pos_;  // the states solved, for the elimination, and their places
    Moves moves_;
    // The same states and moves in the sweeps' order.
    std::pair<std::vector<Node>, Moves> sweep_moves() const;
};

// Both steps at once.
LiveResult live(const LiveInput& in, double work, Method method = Method::choose, bool race = true);

}  // namespace chains
