// Expected visits of every state of an absorbing chain from its start: one
// solve of (I - Q)^T y = e_start, from which every figure of the session
// follows (where it ends, how many bets, how much staked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

enum class Method { choose, sweeps, band };  // forced only by the tests

struct Visits {
    std::vector<double> y;
    long long sweeps;   // Gauss-Seidel sweeps made; 0 for the banded elimination
    double unresolved;  // probability not accounted for when the solve stopped
};

// nullopt when the chain cannot be solved within `work` multiply-adds.
std::optional<Visits> visits(const Moves& moves, double work, Method method);

}  // namespace chains
