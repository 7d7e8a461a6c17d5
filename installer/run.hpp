// The import-time run: fragments, the host's files, and their patching.
#pragma once

#include "text_edit.hpp"

namespace aso {

// Binds code1 to code4.
void bind_fragments(PyObject* module);
// Binds base_path, file_path_html and file_path_js.
void bind_paths(PyObject* module);
// The four insertions, each skipped where its fragment is already in place.
void install(PyObject* module);

}  // namespace aso
