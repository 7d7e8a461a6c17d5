// Line-based editing of text files through the interpreter's own text-mode
// files: the five callables of the installer and the file handling they share.
#pragma once

#include "capi/capi.hpp"

#include <initializer_list>

namespace aso {

using namespace capi;

// os.<name>(*args) and os.path.<name>(*args), os looked up in the module's
// namespace at this moment (tests put their own there).
inline Ref os_call(PyObject* module, const char* name, std::initializer_list<PyObject*> args) {
    return call(attr(global(module, "os"), name), args);
}
inline Ref os_path_call(PyObject* module, const char* name, std::initializer_list<PyObject*> args) {
    return call(attr(attr(global(module, "os"), "path"), name), args);
}

// open(path, "r").readlines() as a list, the file closed again at once.
Ref read_lines(PyObject* module, PyObject* path);

// Writes lines (a list of texts) as the file's new content without ever
// leaving it emptied or cut short: the content goes to a temporary file
// beside it that then replaces it; in place only where no such file can be.
void rewrite(PyObject* module, PyObject* path, const Ref& lines);

// Closes a file while another error is already on its way out.
void close_quietly(const Ref& file);

// Bodies of the callables; arguments are already bound by name.
enum class Placement { after_line, after_two_lines, after_three_lines };
Ref add_code(PyObject* module, Placement where, PyObject* file_path, PyObject* code_to_add, PyObject* target_line);

enum class Counted { div_tags, braces };
Ref delete_blocks(PyObject* module, Counted what, PyObject* file_path, PyObject* start_markers);

}  // namespace aso
