// The Orvanta module as the host sees it: initialisation, the namespace, the
// six callables and their argument rules.
#include "orvanta.hpp"

#include <array>
#include <exception>
#include <new>
#include <string>

namespace orv {

namespace {
PyObject* import_builtins = nullptr;  // strong; kept for the process
}  // namespace

PyObject* builtins() { return import_builtins ? import_builtins : PyEval_GetBuiltins(); }

PyObject* peek_global(PyObject* module, PyObject* name) {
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

Ref global(PyObject* module, PyObject* name) {
    PyObject* v = peek_global(module, name);
    if (!v) {
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        raise();
    }
    return Ref::borrow(v);
}

Ref global(PyObject* module, const char* name) {
    Ref key = text(name);
    return global(module, key.get());
}

Ref round2(PyObject* x) {
    if (PyFloat_CheckExact(x)) return real(round2(PyFloat_AS_DOUBLE(x)));
    if (PyLong_CheckExact(x)) return Ref::borrow(x);  // int.__round__ with 2 digits
    // Anything else goes through the interpreter's own round().
    PyObject* b = builtins();
    PyObject* fn = b ? PyDict_GetItemString(b, "round") : nullptr;
    if (!fn) raise(PyExc_RuntimeError, "built-in round is not available");
    Ref two = integer(2);
    return call(fn, {x, two.get()});
}

void print_line(PyObject* module, const char* line) {
    Ref msg = text(line);
    call(global(module, "print"), {msg.get()});
}

namespace {

// --- Argument rules -------------------------------------------------------

struct Signature {
    const char* name;
    int required;
    int count;
    std::array<const char*, 11> params;
};

constexpr Signature strategy_sig{"Orvanta_Strategy", 11, 11,
    {"casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "number", "to_addr",
     "version", "liveStats"}};
constexpr Signature simulator_sig{"Orvanta_Simulator", 4, 4, {"base_unit", "initial_balance", "goal", "max_loss"}};
constexpr Signature percentage_sig{"Orvanta_Percentage", 5, 6,
    {"base_unit", "initial_balance", "goal", "max_loss", "username", "already_checked"}};
constexpr Signature optimal_sig{"Orvanta_Optimal_Base_Unit", 7, 7,
    {"casino", "table", "currency", "initial_balance", "goal", "max_loss", "username"}};

[[noreturn]] void count_error(const Signature& s, const char* how, int expected, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%s() takes %s %d positional argument%s (%zd given)", s.name, how, expected,
                 expected == 1 ? "" : "s", given);
    raise();
}

// Puts the arguments into out[] in parameter order (borrowed; null where an
// optional one is absent), with the interpreter's wording for every misuse.
void bind_args(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    const bool has_optional = s.required < s.count;
    if (nargs > s.count) count_error(s, has_optional ? "at most" : "exactly", s.count, nargs);
    for (int i = 0; i < s.count; ++i) out[i] = i < nargs ? args[i] : nullptr;
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        int slot = -1;
        for (int i = 0; i < s.count && slot < 0; ++i)
            if (PyUnicode_CompareWithASCIIString(key, s.params[i]) == 0) slot = i;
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

// --- Entry points: no C++ exception ever reaches the interpreter ----------

template <class F>
PyObject* guarded(F&& body) noexcept {
    try {
        return body().release();
    } catch (PyErr& e) {
        e.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
    }
    return nullptr;
}

using Body = Ref (*)(PyObject*, PyObject* const*);

template <const Signature& S, Body B>
PyObject* fastcall(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        PyObject* argv[S.count];
        bind_args(S, args, nargs, kwnames, argv);
        return B(module, argv);
    });
}

using OneArgBody = Ref (*)(PyObject*, PyObject*);

template <OneArgBody B>
PyObject* one_arg(PyObject* module, PyObject* arg) {
    return guarded([&] { return B(module, arg); });
}

// Each doc starts with the callable's parameter list, which the interpreter
// strips from __doc__ and offers as __text_signature__ (inspect.signature):
// the other callables keep no docstring.
PyDoc_STRVAR(read_data_from_file_doc, "read_data_from_file(file_path, /)\n--\n\n");
PyDoc_STRVAR(process_orvanta_data_doc,
             "process_orvanta_data(data, /)\n--\n\n"
             "\n"
             "    Read params for Orvanta when number==0:\n"
             "      - orvanta_sectors      : list or csv string of ints in 1..6 (e.g. [1,2,4] or \"1,2,4\")\n"
             "      - orvanta_progression  : list or string, e.g. [1,1,2] or \"1,1,2\"\n"
             "      - wait                   : int >= 0\n"
             "    Returns: (sectors:list[int], progression:list[float], wait_hits:int)\n"
             "    ");
PyDoc_STRVAR(strategy_doc,
             "Orvanta_Strategy(casino, table, currency, base_unit, initial_balance, goal, max_loss, number, "
             "to_addr, version, liveStats)\n--\n\n");
PyDoc_STRVAR(simulator_doc, "Orvanta_Simulator(base_unit, initial_balance, goal, max_loss)\n--\n\n");
PyDoc_STRVAR(percentage_doc,
             "Orvanta_Percentage(base_unit, initial_balance, goal, max_loss, username, already_checked=False)"
             "\n--\n\n");
PyDoc_STRVAR(optimal_doc,
             "Orvanta_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, max_loss, username)"
             "\n--\n\n");

constexpr int FAST = METH_FASTCALL | METH_KEYWORDS;

// Method tables store every kind of C function under one pointer type.
template <class Fn>
PyCFunction as_cfunction(Fn* f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// Bound by the execute step, in this order; not a method table of the module.
PyMethodDef callables[] = {
    {"read_data_from_file", one_arg<read_data_from_file>, METH_O, read_data_from_file_doc},
    {"process_orvanta_data", one_arg<process_orvanta_data>, METH_O, process_orvanta_data_doc},
    {"Orvanta_Strategy", as_cfunction(fastcall<strategy_sig, orvanta_strategy>), FAST, strategy_doc},
    {"Orvanta_Simulator", as_cfunction(fastcall<simulator_sig, orvanta_simulator>), FAST, simulator_doc},
    {"Orvanta_Percentage", as_cfunction(fastcall<percentage_sig, orvanta_percentage>), FAST, percentage_doc},
    {"Orvanta_Optimal_Base_Unit", as_cfunction(fastcall<optimal_sig, orvanta_optimal_base_unit>), FAST,
     optimal_doc},
};

// --- Initialisation -------------------------------------------------------

// One module object per process: a second initialisation (after the module
// was dropped from sys.modules, or in another interpreter) is refused.
bool initialised = false;

void bind(PyObject* module, const char* name, const Ref& value) {
    if (PyModule_AddObjectRef(module, name, value.get()) < 0) raise();
}

// What an absolute import statement in the module's body does: it calls the
// built-in __import__ (which a host may hook) and binds what that returns.
Ref import_name(PyObject* module, const char* name, PyObject* fromlist = Py_None) {
    PyObject* b = builtins();
    PyObject* import = b ? PyDict_GetItemString(b, "__import__") : nullptr;
    if (!import) raise(PyExc_ImportError, "__import__ not found");
    PyObject* globals = PyModule_GetDict(module);
    Ref module_name = text(name);
    Ref level = integer(0);
    return call(import, {module_name.get(), globals, globals, fromlist, level.get()});
}

void fill_namespace(PyObject* module) {
    if (initialised) raise(PyExc_ImportError, "Orvanta is already initialised in this process");
    if (!import_builtins) import_builtins = Py_XNewRef(PyEval_GetBuiltins());
    for (const char* name : {"Rotamo", "time", "random", "os", "json"}) bind(module, name, import_name(module, name));
    Ref fromlist = Ref::steal(Py_BuildValue("(s)", "datetime"));
    bind(module, "datetime", attr(import_name(module, "datetime", fromlist.get()), "datetime"));
    for (const char* name : {"ast", "Live_Graph"}) bind(module, name, import_name(module, name));

    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    for (PyMethodDef& def : callables)
        bind(module, def.ml_name, Ref::steal(PyCMethod_New(&def, module, module_name.get(), nullptr)));
    initialised = true;
}

int exec_orvanta(PyObject* module) {
    try {
        fill_namespace(module);
        return 0;
    } catch (PyErr& e) {
        e.restore();
        return -1;
    }
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_orvanta)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef orvanta_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "Orvanta",
    .m_doc = nullptr,
    .m_size = 0,
    .m_methods = no_methods,
    .m_slots = slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

bool is_own_simulator(PyObject* f) {
    return PyCFunction_Check(f) &&
           PyCFunction_GET_FUNCTION(f) == as_cfunction(fastcall<simulator_sig, orvanta_simulator>);
}

}  // namespace orv

PyMODINIT_FUNC PyInit_Orvanta() { return PyModuleDef_Init(&orv::orvanta_module); }
