// The installer module as the host sees it: initialisation, the namespace,
// the five callables and their argument rules. Importing it patches the host.
#include "run.hpp"
#include "text_edit.hpp"

namespace aso {
namespace {

// --- Argument rules: every parameter required, by position or keyword -----

constexpr Signature<3> insert_sig_line{"add_code_after_line", 3, {"file_path", "code_to_add", "target_line"}};
constexpr Signature<3> insert_sig_two{"add_code_after_two_lines", 3, {"file_path", "code_to_add", "target_line"}};
constexpr Signature<3> insert_sig_three{"add_code_after_three_lines", 3,
                                        {"file_path", "code_to_add", "target_line"}};
constexpr Signature<2> delete_sig_html{"delete_blocks_from_html_file", 2, {"file_path", "start_markers"}};
constexpr Signature<2> delete_sig_js{"delete_blocks_from_js_file", 2, {"file_path", "start_markers"}};

template <Placement P>
Ref insert_body(PyObject* module, PyObject* const* a) {
    return add_code(module, P, a[0], a[1], a[2]);
}

template <Counted C>
Ref delete_body(PyObject* module, PyObject* const* a) {
    return delete_blocks(module, C, a[0], a[1]);
}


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
    {"add_code_after_line", as_cfunction(fastcall<insert_sig_line, insert_body<Placement::after_line>>), kFastcall,
     after_line_doc},
    {"add_code_after_two_lines", as_cfunction(fastcall<insert_sig_two, insert_body<Placement::after_two_lines>>),
     kFastcall, after_two_doc},
    {"add_code_after_three_lines",
     as_cfunction(fastcall<insert_sig_three, insert_body<Placement::after_three_lines>>), kFastcall, after_three_doc},
    {"delete_blocks_from_html_file", as_cfunction(fastcall<delete_sig_html, delete_body<Counted::div_tags>>), kFastcall,
     delete_html_doc},
    {"delete_blocks_from_js_file", as_cfunction(fastcall<delete_sig_js, delete_body<Counted::braces>>), kFastcall,
     delete_js_doc},
};

// --- Initialisation -------------------------------------------------------

// All of the installer's process-wide state (see kKeptForTheProcess for why
// it is per process).
struct Process {
    capi::LayerState capi;
    // The run patches the host's files once per process: a second
    // initialisation (after the module was dropped from sys.modules, or in
    // another interpreter) is refused before anything is bound or patched.
    bool initialised = false;
};
static_assert(kKeptForTheProcess<Process>);

Process& process() {
    static Process state;
    return state;
}

void run(PyObject* module) {
    bool& initialised = process().initialised;
    if (initialised) raise(PyExc_ImportError, "Add_strategy_Orvanta is already initialised in this process");
    // Names the module's code does not find in its namespace come from the
    // built-ins of this import, never from a caller's.
    capture_builtins();
    for (const char* name : {"os", "sys"}) bind(module, name, Ref::steal(PyImport_ImportModule(name)));
    bind_callables(module, callables);
    bind_fragments(module);
    bind_paths(module);
    install(module);
    initialised = true;
}

int exec_installer(PyObject* module) {
    return exec_guarded([&] { run(module); });
}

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

capi::LayerState& capi::layer_state() { return aso::process().capi; }

PyMODINIT_FUNC PyInit_Add_strategy_Orvanta() { return PyModuleDef_Init(&aso::installer_module); }
