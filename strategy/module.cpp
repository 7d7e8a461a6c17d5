// The Orvanta module as the host sees it: initialisation, the namespace, the
// six callables and their argument rules.
#include "orvanta.hpp"
#include "process.hpp"

namespace orv {

Ref round2(PyObject* x) {
    // Both checks are exact because a subclass may define its own __round__. A bool also falls
    // through to round(), since round(True, 2) is the plain int 1 and not True.
    if (PyFloat_CheckExact(x)) return real(round2(PyFloat_AS_DOUBLE(x)));
    if (PyLong_CheckExact(x)) return Ref::borrow(x);  // int.__round__ with 2 digits
    // Anything else goes through the interpreter's own round().
    Ref two = integer(2);
    return call(builtin("round"), {x, two.get()});
}

namespace {

// --- Argument rules -------------------------------------------------------

constexpr Signature<11> strategy_sig{"Orvanta_Strategy", 11,
    {"casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "number", "to_addr",
     "version", "liveStats"}};
// The order is a contract with code that reads args by position: exact_amounts takes args[0] to
// args[3] as base_unit, initial_balance, goal and max_loss.
constexpr Signature<4> simulator_sig{"Orvanta_Simulator", 4, {"base_unit", "initial_balance", "goal", "max_loss"}};
// Five of the six are required; already_checked may be left out and then reaches the body as a
// null pointer.
constexpr Signature<6> percentage_sig{"Orvanta_Percentage", 5,
    {"base_unit", "initial_balance", "goal", "max_loss", "username", "already_checked"}};
constexpr Signature<7> optimal_sig{"Orvanta_Optimal_Base_Unit", 7,
    {"casino", "table", "currency", "initial_balance", "goal", "max_loss", "username"}};

// Each doc starts with the callable's parameter list, which the interpreter
// strips from __doc__ and offers as __text_signature__ (inspect.signature):
// the other callables keep no docstring.
PyDoc_STRVAR(read_data_from_file_doc, "read_data_from_file(file_path, /)\n--\n\n");
// The slash marks data as positional only, which is how a METH_O function receives its single
// argument.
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
// The =False is only text for introspection and fills in nothing: the body has to treat a null
// already_checked as False itself.
PyDoc_STRVAR(percentage_doc,
             "Orvanta_Percentage(base_unit, initial_balance, goal, max_loss, username, already_checked=False)"
             "\n--\n\n");
PyDoc_STRVAR(optimal_doc,
             "Orvanta_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, max_loss, username)"
             "\n--\n\n");


// Bound by the execute step, in this order; not a method table of the module.
PyMethodDef callables[] = {
    {"read_data_from_file", one_arg<read_data_from_file>, METH_O, read_data_from_file_doc},
    {"process_orvanta_data", one_arg<process_orvanta_data>, METH_O, process_orvanta_data_doc},
    {"Orvanta_Strategy", as_cfunction(fastcall<strategy_sig, orvanta_strategy>), kFastcall, strategy_doc},
    {"Orvanta_Simulator", as_cfunction(fastcall<simulator_sig, orvanta_simulator>), kFastcall, simulator_doc},
    {"Orvanta_Percentage", as_cfunction(fastcall<percentage_sig, orvanta_percentage>), kFastcall, percentage_doc},
    {"Orvanta_Optimal_Base_Unit", as_cfunction(fastcall<optimal_sig, orvanta_optimal_base_unit>), kFastcall,
     optimal_doc},
};

// --- Initialisation -------------------------------------------------------


// What an absolute import statement in the module's body does: it calls the
// built-in __import__ (which a host may hook) and binds what that returns.
Ref import_name(PyObject* module, const char* name, PyObject* fromlist = Py_None) {
    PyObject* b = builtins();
    PyObject* import = b ? PyDict_GetItemWithError(b, intern("__import__")) : nullptr;
    if (!import) {
        // A missing key gives null with no exception set, while a failed lookup leaves its own
        // exception, which must not be overwritten.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "__import__ not found");
        raise();
    }
    PyObject* globals = PyModule_GetDict(module);
    Ref module_name = text(name);
    Ref level = integer(0);
    // The module's dict serves as both globals and locals, as it does for code at module level;
    // level 0 makes the import absolute.
    return call(import, {module_name.get(), globals, globals, fromlist, level.get()});
}

// Runs once per process. The flag is set only after the last binding, so an import that throws
// leaves it false and a later attempt can start again. Callables are bound after every import, so
// a failed import leaves none of them in the namespace.
void fill_namespace(PyObject* module) {
    bool& initialised = process().initialised;
    if (initialised) raise(PyExc_ImportError, "Orvanta is already initialised in this process");
    capture_builtins();
    for (const char* name : {"Rotamo", "time", "random", "os", "json"}) bind(module, name, import_name(module, name));
    // Together these two lines act as "from datetime import datetime": the name ends up bound to
    // the class, not to the module.
    Ref fromlist = Ref::steal(Py_BuildValue("(s)", "datetime"));
    bind(module, "datetime", attr(import_name(module, "datetime", fromlist.get()), "datetime"));
    // Kept apart from the first loop so that datetime is imported before these two; an import hook
    // can observe the order.
    for (const char* name : {"ast", "Live_Graph"}) bind(module, name, import_name(module, name));

    bind_callables(module, callables);
    initialised = true;
}

// fill_namespace fails by throwing, but the interpreter calls this slot from C and expects an int,
// so the body runs inside exec_guarded.
int exec_orvanta(PyObject* module) {
    return exec_guarded([&] { fill_namespace(module); });
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_orvanta)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

// Multi-phase initialisation requires a size that is not negative; 0 means no per-module state, as
// the shared state lives in process().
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

// Compares the C entry point, not the object or its name, so a Python function bound as
// Orvanta_Simulator is rejected. The template arguments must match those in the callables table,
// or the module's own function would no longer be recognised.
bool is_own_simulator(PyObject* f) {
    return PyCFunction_Check(f) &&
           PyCFunction_GET_FUNCTION(f) == as_cfunction(fastcall<simulator_sig, orvanta_simulator>);
}

// Constructed on the first call; the initialised flag, the layout verdict and the C API layer's
// state all live in this one object.
Process& process() {
    static Process state;
    return state;
}

}  // namespace orv

capi::LayerState& capi::layer_state() { return orv::process().capi; }

// Only hands over the definition; the interpreter then creates the module and runs the exec slot,
// where the imports and bindings happen.
PyMODINIT_FUNC PyInit_Orvanta() { return PyModuleDef_Init(&orv::orvanta_module); }
