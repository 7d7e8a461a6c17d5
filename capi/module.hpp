// What an extension module's code needs around its bodies: names looked up
// as the module's code sees them, protected steps, argument binding with the
// interpreter's wording, and guards at every entry point.
#pragma once

#include "ops.hpp"

#include <array>
#include <cstddef>
#include <exception>
#include <new>
#include <type_traits>

namespace capi {

// Why per process, not per module object: each module refuses a second
// initialisation and a second interpreter, so exactly one interpreter and
// one module object ever use it; and what it keeps (the built-ins, interned
// names, verdicts proven once) is needed until the interpreter ends. It is
// never released: plain pointers and flags only, checked with this, so that
// nothing touches the interpreter after it is gone.
template <class State>
inline constexpr bool kKeptForTheProcess = std::is_trivially_destructible_v<State>;

// --- Names ------------------------------------------------------------------

// --- Process state ----------------------------------------------------------

// What this layer keeps between calls. It is a member of the one struct that
// holds all of a module's process-wide state, so that each module has its
// own: a module that uses the names below defines layer_state() to return it.
struct LayerState {
    // The built-ins in force when the module was imported (strong, never
    // released): like a Python module's functions, the module's code sees
    // these, never those of whoever calls it.
    PyObject* import_builtins = nullptr;
};
LayerState& layer_state();

// Called by the execute step, before any body runs.
inline void capture_builtins() {
    PyObject*& slot = layer_state().import_builtins;
    if (!slot) slot = Py_XNewRef(PyEval_GetBuiltins());
}
inline PyObject* builtins() {
    PyObject* b = layer_state().import_builtins;
    return b ? b : PyEval_GetBuiltins();
}

// A name as the module's code sees it at this moment: the module's namespace
// first, then the built-ins; null when neither has it. Runs no code of its own.
inline PyObject* peek_global(PyObject* module, PyObject* name) {
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    if (!dict) raise();
    PyObject* v = PyDict_GetItemWithError(dict, name);
    if (!v && !PyErr_Occurred()) {
        PyObject* b = builtins();
        v = b ? PyDict_GetItemWithError(b, name) : nullptr;
    }
    if (!v && PyErr_Occurred()) raise();
    return v;
}

// The same, with the interpreter's NameError when neither has the name.
inline Ref global(PyObject* module, PyObject* name) {
    PyObject* v = peek_global(module, name);
    if (!v) {
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        raise();
    }
    return Ref::borrow(v);
}
inline Ref global(PyObject* module, const char* name) {
    Ref key = text(name);
    return global(module, key.get());
}

// A built-in itself, whatever the module's namespace holds under its name.
inline Ref builtin(const char* name) {
    PyObject* b = builtins();
    Ref key = text(name);
    PyObject* v = b ? PyDict_GetItemWithError(b, key.get()) : nullptr;
    if (!v) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_RuntimeError, "built-in %s is not available", name);
        raise();
    }
    return Ref::borrow(v);
}

// print(line), with print looked up like any other name.
inline void print_line(PyObject* module, const Ref& line) { call(global(module, "print"), {line.get()}); }
inline void print_line(PyObject* module, const char* line) { print_line(module, text(line)); }

inline void bind(PyObject* module, const char* name, const Ref& value) {
    if (PyModule_AddObjectRef(module, name, value.get()) < 0) raise();
}

// --- Protected steps --------------------------------------------------------

// Runs body; an ordinary interpreter error raised inside is swallowed and
// reported as false, an interruption (KeyboardInterrupt, SystemExit) passes.
template <class Body>
bool protect(Body&& body) {
    try {
        body();
        return true;
    } catch (PythonError& e) {
        if (!e.ordinary()) throw;
        return false;
    }
}

// The same, handing the swallowed error to on_error first.
template <class Body, class OnError>
bool protect(Body&& body, OnError&& on_error) {
    try {
        body();
        return true;
    } catch (PythonError& e) {
        if (!e.ordinary()) throw;
        on_error(e);
        return false;
    }
}

// --- Entry points -----------------------------------------------------------

// Runs body at an entry point from the interpreter: the interpreter's error
// is put back as pending, and a C++ failure (out of memory in a container)
// becomes one, so that no C++ exception ever crosses into C. False on failure.
template <class Body>
bool entry(Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (PythonError& e) {
        e.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
    }
    return false;
}

// A callable's body under entry(): its result as a new reference, or null
// with the error pending.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    PyObject* result = nullptr;
    entry([&] { result = body().release(); });
    return result;
}

// An execute step (Py_mod_exec) under entry(): 0, or -1 with the error pending.
template <class Body>
int exec_guarded(Body&& body) noexcept {
    return entry(std::forward<Body>(body)) ? 0 : -1;
}

// --- Argument binding -------------------------------------------------------

// A callable's parameters: the first `required` must be given, the rest are
// optional; every one by position or by keyword.
template <std::size_t N>
struct Signature {
    const char* name;
    int required;
    std::array<const char*, N> params;
    static constexpr int count = static_cast<int>(N);
};

template <std::size_t N>
[[noreturn]] void count_error(const Signature<N>& s, const char* how, int expected, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%s() takes %s %d positional argument%s (%zd given)", s.name, how, expected,
                 expected == 1 ? "" : "s", given);
    raise();
}

// Puts the arguments into out[] in parameter order (borrowed; null where an
// optional one is absent), with the interpreter's wording for every misuse;
// nothing has been read before.
template <std::size_t N>
void bind_args(const Signature<N>& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    const bool has_optional = s.required < s.count;
    if (nargs > s.count) count_error(s, has_optional ? "at most" : "exactly", s.count, nargs);
    for (int i = 0; i < s.count; ++i) out[i] = i < nargs ? args[i] : nullptr;
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        int slot = -1;
        for (int i = 0; i < s.count && slot < 0; ++i)
            if (PyUnicode_CompareWithASCIIString(key, s.params[static_cast<std::size_t>(i)]) == 0) slot = i;
        if (slot < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", s.name, key);
            raise();
        }
        if (out[slot]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", s.name, key);
            raise();
        }
        out[slot] = args[nargs + k];
    }
    // The count named is that of the arguments before the first one missing.
    for (int i = 0; i < s.required; ++i)
        if (!out[i]) count_error(s, has_optional ? "at least" : "exactly", s.required, i);
}

// A body taking the module and its bound arguments in parameter order.
using Body = Ref (*)(PyObject* module, PyObject* const* args);

// The METH_FASTCALL | METH_KEYWORDS function of a body with signature S.
template <const auto& S, Body B>
PyObject* fastcall(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guarded([&] {
        PyObject* argv[S.params.size()];
        bind_args(S, args, nargs, kwnames, argv);
        return B(module, argv);
    });
}

// The METH_O function of a one-argument body.
template <Ref (*B)(PyObject* module, PyObject* arg)>
PyObject* one_arg(PyObject* module, PyObject* arg) noexcept {
    return guarded([&] { return B(module, arg); });
}

constexpr int kFastcall = METH_FASTCALL | METH_KEYWORDS;

// Method tables store every kind of C function under one pointer type.
template <class Fn>
PyCFunction as_cfunction(Fn* f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// Binds each definition as a function of the module, in the table's order.
template <std::size_t N>
void bind_callables(PyObject* module, PyMethodDef (&defs)[N]) {
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    for (PyMethodDef& def : defs)
        bind(module, def.ml_name, Ref::steal(PyCMethod_New(&def, module, module_name.get(), nullptr)));
}

}  // namespace capi
