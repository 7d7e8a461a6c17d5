// The module's offline model as a chain of run-start balances, built and
// solved in one call (the simulated host's odds/offline.py is the same model
// in NumPy, for the chains too large for a dense solve).
#pragma once

#include "status.hpp"

namespace chains {

struct OfflineResult {
    // invalid_input: amounts out of range or not whole cents (the Python path
    // says why); out_of_work: more run starts than the dense solve takes;
    // not_converging: a singular system. Only success carries figures.
    Status status;
    bool solved;
    long long states;  // run starts reachable from the start, or the lattice size when not solved
    double yes, no, none, spins;
};

// `solved` false (with status success) when the lattice is above max_states.
OfflineResult offline(double base_unit, double balance, double goal, double max_loss,
                                     long long max_states);

}  // namespace chains
