// What the parts of the Orvanta module share: the C API layer, the
// interpreter's rounding, and the bodies of the six callables.
#pragma once

#include "capi/capi.hpp"
#include "rounding.hpp"

namespace orv {

using namespace capi;

// An operation of the host, looked up afresh: Rotamo.<name>.
inline Ref host(PyObject* module, const char* name) { return attr(global(module, "Rotamo"), name); }

// round(x, 2) with the interpreter's semantics for any value; exact floats
// take the bit-identical C++ path, exact integers come back unchanged.
Ref round2(PyObject* x);
inline Ref round2(const Ref& x) { return round2(x.get()); }

// The settings triple from the host's saved form, as [sectors, progression,
// wait]: read, emptied, waited for until the host writes it, then parsed.
Ref read_saved_settings(PyObject* module);

// Bodies of the callables; argument counts and keywords are already checked,
// and an optional argument that was not given is a null pointer.
Ref read_data_from_file(PyObject* module, PyObject* file_path);
Ref process_orvanta_data(PyObject* module, PyObject* data);
Ref orvanta_strategy(PyObject* module, PyObject* const* args);
Ref orvanta_simulator(PyObject* module, PyObject* const* args);
Ref orvanta_percentage(PyObject* module, PyObject* const* args);
Ref orvanta_optimal_base_unit(PyObject* module, PyObject* const* args);

// True when f is this module's own Orvanta_Simulator, so that a caller may
// run the C++ code directly instead of going through the interpreter.
bool is_own_simulator(PyObject* f);

}  // namespace orv
