// The installer module as the host sees it: initialisation, the namespace,
// the five callables and their argument rules. Importing it patches the host.
#include "run.hpp"
#include "text_edit.hpp"

#include <array>

namespace aso {
namespace {

// --- Argument rules: every parameter required, by position or keyword -----

struct Signature {
    const char* name;
    int count;
    std::array<const char*, 3> params;
};

constexpr Signature insert_sig_line{"add_code_after_line", 3, {"file_path", "code_to_add", "target_line"}};
constexpr Signature insert_sig_two{"add_code_after_two_lines", 3, {"file_path", "code_to_add", "target_line"}};
constexpr Signature insert_sig_three{"add_code_after_three_lines", 3, {"file_path", "code_to_add", "target_line"}};
constexpr Signature delete_sig_html{"delete_blocks_from_html_file", 2, {"file_path", "start_markers"}};
constexpr Signature delete_sig_js{"delete_blocks_from_js_file", 2, {"file_path", "start_markers"}};

[[noreturn]] void count_error(const Signature& s, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%s() takes exactly %d positional arguments (%zd given)", s.name, s.count, given);
    raise();
}

// Puts the arguments into out[] in parameter order (borrowed), with the
// interpreter's wording for every misuse; nothing has been read before.
void bind_args(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    if (nargs > s.count) count_error(s, nargs);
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
    for (int i = 0; i < s.count; ++i)
        if (!out[i]) count_error(s, i);
}

template <const Signature& S, Placement P>
PyObject* insert_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Ref result;
    if (!guarded([&] {
            PyObject* a[3];
            bind_args(S, args, nargs, kwnames, a);
            result = add_code(module, P, a[0], a[1], a[2]);
        }))
        return nullptr;
    return result.release();
}

template <const Signature& S, Counted C>
PyObject* delete_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Ref result;
    if (!guarded([&] {
            PyObject* a[2];
            bind_args(S, args, nargs, kwnames, a);
            result = delete_blocks(module, C, a[0], a[1]);
        }))
        return nullptr;
    return result.release();
}

// Method tables store every kind of C function under one pointer type.
template <class Fn>
PyCFunction as_cfunction(Fn* f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

constexpr int FAST = METH_FASTCALL | METH_KEYWORDS;

// A signature line only: the insertion operations have no docstring.
PyDoc_STRVAR(after_line_doc, "add_code_after_line($module, /, file_path, code_to_add, target_line)\n--\n\n");
PyDoc_STRVAR(after_two_doc, "add_code_after_two_lines($module, /, file_path, code_to_add, target_line)\n--\n\n");
PyDoc_STRVAR(after_three_doc, "add_code_after_three_lines($module, /, file_path, code_to_add, target_line)\n--\n\n");

PyDoc_STRVAR(delete_html_doc,
             "delete_blocks_from_html_file($module, /, file_path, start_markers)\n--\n\n"
             "Remove marked blocks from an HTML page file.\n"
             "\n"
             "A block starts on a line that contains any of the start markers and ends\n"
             "with the line on which its <div> elements are closed again; whole lines\n"
             "are removed, the closing line included.\n"
             "\n"
             "file_path: path of the page file to edit.\n"
             "start_markers: list of texts whose lines begin the blocks to remove.");

PyDoc_STRVAR(delete_js_doc,
             "delete_blocks_from_js_file($module, /, file_path, start_markers)\n--\n\n"
             "Remove marked blocks from a JavaScript file.\n"
             "\n"
             "A block starts on a line that contains any of the start markers and ends\n"
             "with the line on which its braces are balanced again; whole lines are\n"
             "removed, the closing line included.\n"
             "\n"
             "file_path: path of the script file to edit.\n"
             "start_markers: list of texts whose lines begin the blocks to remove.");

// Bound by the execute step, in this order; not a method table of the module.
PyMethodDef callables[] = {
    {"add_code_after_line", as_cfunction(insert_entry<insert_sig_line, Placement::after_line>), FAST,
     after_line_doc},
    {"add_code_after_two_lines", as_cfunction(insert_entry<insert_sig_two, Placement::after_two_lines>), FAST,
     after_two_doc},
    {"add_code_after_three_lines", as_cfunction(insert_entry<insert_sig_three, Placement::after_three_lines>), FAST,
     after_three_doc},
    {"delete_blocks_from_html_file", as_cfunction(delete_entry<delete_sig_html, Counted::div_tags>), FAST,
     delete_html_doc},
    {"delete_blocks_from_js_file", as_cfunction(delete_entry<delete_sig_js, Counted::braces>), FAST,
     delete_js_doc},
};

// --- Initialisation -------------------------------------------------------

// The run patches the host's files once per process: a second initialisation
// (after the module was dropped from sys.modules, or in another interpreter)
// is refused before anything is bound or patched.
bool initialised = false;

void run(PyObject* module) {
    if (initialised) raise(PyExc_ImportError, "Add_strategy_Orvanta is already initialised in this process");
    for (const char* name : {"os", "sys"}) bind(module, name, Ref::steal(PyImport_ImportModule(name)));
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    for (PyMethodDef& def : callables)
        bind(module, def.ml_name, Ref::steal(PyCMethod_New(&def, module, module_name.get(), nullptr)));
    bind_fragments(module);
    bind_paths(module);
    install(module);
    initialised = true;
}

int exec_installer(PyObject* module) { return guarded([&] { run(module); }) ? 0 : -1; }

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_installer)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef installer_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "Add_strategy_Orvanta",
    .m_doc = nullptr,
    .m_size = 0,
    .m_methods = no_methods,
    .m_slots = slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace
}  // namespace aso

PyMODINIT_FUNC PyInit_Add_strategy_Orvanta() { return PyModuleDef_Init(&aso::installer_module); }
