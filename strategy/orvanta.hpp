// What the parts of the Orvanta module share: name lookup in the module's
// namespace, the interpreter's rounding, and the bodies of the six callables.
#pragma once

#include "py.hpp"
#include "rounding.hpp"

namespace orv {

// The built-ins the module's code sees (borrowed): those in force when it was
// imported, like a Python module's functions; never a caller's own.
PyObject* builtins();

// A name as the module's code sees it at this moment: the module's namespace
// first, then the built-ins (NameError if neither has it).
Ref global(PyObject* module, const char* name);
Ref global(PyObject* module, PyObject* name);  // the same, for a name held as text object
// The same lookup without the NameError: null when neither has the name;
// runs no code of its own.
PyObject* peek_global(PyObject* module, PyObject* name);

// An operation of the host, looked up afresh: Rotamo.<name>.
inline Ref host(PyObject* module, const char* name) { return attr(global(module, "Rotamo"), name); }

// round(x, 2) with the interpreter's semantics for any value; exact floats
// take the bit-identical C++ path, exact integers come back unchanged.
Ref round2(PyObject* x);
inline Ref round2(const Ref& x) { return round2(x.get()); }

// print(text), with print looked up like any other name.
void print_line(PyObject* module, const char* text);

// Runs body; an ordinary interpreter error raised inside is swallowed and
// reported as false, anything else (KeyboardInterrupt, SystemExit) passes.
template <class F>
bool protect(F&& body) {
    try {
        body();
        return true;
    } catch (PyErr& e) {
        if (!e.ordinary()) throw;
        return false;
    }
}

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
