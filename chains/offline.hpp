// The module's offline model as a chain of run-start balances, built and
// solved in one call (the simulated host's odds/offline.py is the same model
// in NumPy, for the chains too large for a dense solve).
#pragma once

#include <optional>

namespace chains {

struct OfflineResult {
    bool solved;
    long long states;  // run starts reachable from the start, or the lattice size when not solved
    double yes, no, none, spins;
};

// nullopt: not for this path (amounts out of range, or more reachable states
// than a dense solve takes); the caller then uses the sparse path.
std::optional<OfflineResult> offline(double base_unit, double balance, double goal, double max_loss,
                                     long long max_states);

}  // namespace chains
