// simhost._table: the names the parts share, the types made once, and the
// module that holds them.
#include "table.hpp"

namespace simtable {

// Creates the extension module and fills the process-wide globals that the other code reads: the
// interned names and the five types. Importing calls PyInit__table, which only hands over the
// module definition; Python then runs exec on the new module, and that does the work. Because the
// globals are shared by the whole process and not held per module, exec refuses to run again once
// TableType is set.
Names names;

PyTypeObject* ClockType = nullptr;  // kept for the process
PyTypeObject* PlansType = nullptr;
PyTypeObject* BooksType = nullptr;
PyTypeObject* TableType = nullptr;
PyTypeObject* HostType = nullptr;

namespace {

// The module takes a reference of its own, and release() passes the one from creation to the
// global, so the type outlives the module.
PyTypeObject* ready(PyObject* module, PyType_Spec& spec, const char* name) {
    Ref type = Ref::steal(PyType_FromModuleAndSpec(module, &spec, nullptr));
    if (PyModule_AddObjectRef(module, name, type.get()) < 0) capi::raise();
    return reinterpret_cast<PyTypeObject*>(type.release());  // kept for the process
}

int exec(PyObject* module) noexcept {
    return capi::exec_guarded([&] {
        // TableType is set after three other types, so an import that failed before that point can
        // be tried again.
        if (TableType) capi::raise(PyExc_ImportError, "simhost._table cannot be loaded twice in one process");
        // Filled by position: the order must match the members of Names, since a swap would still
        // compile.
        names = Names{capi::intern("now"),
                      capi::intern("wait_until"),
                      capi::intern("result"),
                      capi::intern("rejected"),
                      capi::intern("round"),
                      capi::intern("action"),
                      capi::intern("reason"),
                      capi::intern("wheel"),
                      capi::intern("black"),
                      capi::intern("chip"),
                      capi::intern("double"),
                      capi::intern("undo"),
                      capi::intern("betting is closed"),
                      capi::intern("no chip selected"),
                      capi::intern("not enough balance"),
                      capi::intern("above the table's maximum on one number"),
                      capi::intern("nothing to undo"),
                      capi::intern("Old way"),
                      capi::intern("_known_double"),
                      capi::intern("_known_combination")};
        array_type = capi::attr(Ref::steal(PyImport_ImportModule("array")), "array").release();
        BooksType = ready(module, books_spec, "Books");
        ClockType = ready(module, clock_spec, "VirtualClock");
        PlansType = ready(module, plans_spec, "PlanBook");
        TableType = ready(module, table_spec, "Table");
        HostType = ready(module, host_spec, "Host");
    });
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {0, nullptr},
};

// Size 0 declares no per-module state, in line with the globals above.
PyModuleDef table_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "simhost._table",
    .m_doc = "The simulated table and the host's per-spin operations, compiled (private).",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace
}  // namespace simtable

PyMODINIT_FUNC PyInit__table() { return PyModuleDef_Init(&simtable::table_module); }

