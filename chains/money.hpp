// The player's real money at the end of a session: the booked chain of
// (balance, step) in layers of the extra money that the two quiet pockets
// pay (simhost/exact/money.py says why). Every layer is the same chain, so
// its matrix is factored once and each layer is two triangular solves with
// what flowed in from below. The sampled estimate plays the same books on a
// seeded generator of its own, the same on every platform.
//
// Amounts are cents, handed over by the simulated host; what the outcomes
// are called stays there, on the few ends given back.
#pragma once

#include "status.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace chains {

struct MoneyInput {
    long long start = 0, floor = 0, goal = 0;  // cents: the start, the lowest balance on the floor, the goal line
    std::vector<long long> bet, payout, fits;  // per progression step, cents
    std::vector<bool> allowed;                 // the table takes the stake
};

// A booked end: the balance, the step the next bet would have been, and its probability.
struct MoneyEnd {
    long long balance = 0;
    long long step = 0;
    double p = 0.0;
};

struct MoneyResult {
    // success; out_of_work (the work allowed, or the states found, ran
    // out: sample instead); not_converging (some session never ends);
    // invalid_input (out of range, or the real money would leave it)
    Status status = Status::invalid_input;
    long long states = 0;      // booked states that bet (kMaxMoneyStates + 1: more were found)
    long long layers = 0;      // layers of extra money solved
    long long extra_unit = 1;  // cents of extra money per layer
    double ended = 0.0;        // probability that ended within the layers solved
    double staked = 0.0;       // expected cents staked
    std::vector<MoneyEnd> ends;                       // by booked end, ascending
    std::vector<std::pair<long long, double>> real;  // real money at the end in cents, probability; ascending
};

// Booked states found one by one before the chain is refused (MAX_STATES of
// simhost/exact/money.py).
constexpr long long kMaxMoneyStates = 5'000'000;

// Solved layer by layer until all but `tolerance` of the probability has
// ended, within `work` states times layers. `staked`, the expected cents
// staked when known (negative otherwise), tells beforehand how many layers
// the extra money needs.
MoneyResult money_exact(const MoneyInput& in, double work, double staked, double tolerance);

struct MoneySample {
    Status status = Status::invalid_input;  // out_of_work: more bets than allowed
    std::vector<std::pair<long long, long long>> real;  // real money at the end in cents, sessions; ascending
    std::vector<std::pair<std::pair<long long, long long>, long long>> ends;  // (balance, step), sessions
    double staked = 0.0;  // cents staked by all sessions together
    long long ahead = 0;  // sessions that ended with more than they began
    long long bets = 0;
};

// `samples` sessions on the generator seeded with `seed`, within `max_bets` bets in all.
MoneySample money_sample(const MoneyInput& in, std::uint64_t seed, long long samples, double max_bets);

// The generator: xoshiro256** seeded through splitmix64, and a pocket 0..36
// drawn by rejection (no standard-library distribution, whose results differ
// between libraries). Exposed for the tests of its stream.
class Wheel {
public:
    explicit Wheel(std::uint64_t seed);
    std::uint64_t next();
    int pocket();

private:
    std::uint64_t s_[4];
};

}  // namespace chains
