// Expected visits of every state of an absorbing chain from its start: one
// solve of (I - Q)^T y = e_start, from which every figure of the session
// follows (where it ends, how many bets, how much staked).
#pragma once

#include "status.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace chains {

// The chain in the order it is solved in, by where moves land: the moves
// into state k come from src[row[k]..row[k+1]) with chance p.
struct Moves {
    std::vector<std::int32_t> row{0};
    std::vector<std::int32_t> src;
    std::vector<double> p;
    std::vector<double> keep;   // 1 - the chance of staying in the same state
    std::vector<double> leave;  // the chance of leaving the solved states (an end, or never ending)
    std::size_t start = 0;
};

// Forced only by the tests; band_reversed: the elimination in the reverse
// order, which the choice takes only for chains too wide for the memory;
// stabilized: BiCGSTAB preconditioned by one sweep, which the choice takes
// (with the plain sweeps where it stalls) wherever it iterates; band_whole:
// the elimination reducing every row in full, none taken as repeated.
enum class Method { choose, sweeps, band, band_reversed, stabilized, band_whole };

struct Visits {
    Status status = Status::out_of_work;
    std::vector<double> y;  // empty unless solved
    long long sweeps = 0;   // Gauss-Seidel sweeps made (alone or in BiCGSTAB); 0 for the banded elimination
    // The error bound: no probability of any set of ends is further than this
    // from the exact one. The 1-norm of the residual e_start - (I - Q)^T y
    // (an end's probability is h . y, h the chance of reaching that end from
    // each state, between 0 and 1); for the sweeps, also what has not yet
    // left the chain (they rise from zero towards the solution).
    double bound = 1.0;
    double work = 0.0;  // multiply-adds spent
    bool by_band = false;  // y follows the elimination's order (else the sweeps')
};

// Solved within `work` multiply-adds, or the status says why not. `race`:
// where both the iteration and the elimination may do, both run at once on
// two threads (off when the caller already keeps every core busy).
// The sweeps may take the same states in an order of their own: laid out by
// for_sweeps when they run (by default, the elimination's order); y is in the
// order of the method that solved it (by_band).
Visits visits(const Moves& for_band, double work, Method method, bool race = true,
              const std::function<const Moves&()>& for_sweeps = {});

// What a banded elimination of these moves would cost, in multiply-adds, and
// whether its band fits in memory: for the caller's choice of bound.
struct BandCost {
    std::size_t below = 0, above = 0;
    double cost = 0.0;        // the whole band for every row
    bool fits = false;
    std::size_t period = 0;   // states apart the rows repeat, or 0 (each balance's states, in the middle)
};
BandCost band_cost(const Moves& moves);

}  // namespace chains
