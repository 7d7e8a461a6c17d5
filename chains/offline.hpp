// The module's offline model as a chain of run-start balances, built and
// solved in one call (the simulated host's odds/offline.py is the same model
// in NumPy: the check on this one, and the path for amounts it refuses).
#pragma once

#include "status.hpp"

namespace chains {

struct OfflineResult {
    // invalid_input: amounts out of range or not whole cents (the Python path
    // says why); out_of_work: the work allowed ran out, or a lattice too
    // large to lay out; not_converging: the solve stalled or the system is
    // singular. Only success with `solved` carries figures.
    Status status = Status::invalid_input;
    bool solved = false;
    long long states = 0;  // run starts reachable from the start, or the lattice size when not solved
    double yes = 0.0, no = 0.0, none = 0.0, spins = 0.0;
};

// `solved` false (with status success) when the lattice is above max_states;
// `work` bounds the multiply-adds of a solve beyond the dense one's size.
OfflineResult offline(double base_unit, double balance, double goal, double max_loss, long long max_states,
                      double work);

}  // namespace chains
