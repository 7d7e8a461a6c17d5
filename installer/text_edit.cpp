// The five editing operations: anchored insertion in three variants and
// marked block removal for pages and scripts.
#include "text_edit.hpp"

namespace aso {

void close_quietly(const Ref& file) {
    protect([&] { call_method(file, "close", {}); });
}

Ref read_lines(PyObject* module, PyObject* path) {
    Ref mode = text("r");
    Ref file = call(global(module, "open"), {path, mode.get()});
    Ref lines;
    try {
        lines = Ref::steal(PySequence_List(call_method(file, "readlines", {}).get()));
    } catch (PythonError&) {
        close_quietly(file);
        throw;
    }
    call_method(file, "close", {});
    return lines;
}

namespace {

// Places the fragment for a target line found at position i; new_lines
// already ends with that line.
void place(Placement where, const Ref& lines, Py_ssize_t i, const Ref& new_lines, PyObject* code) {
    const Py_ssize_t n = PyList_GET_SIZE(lines.get());
    PyObject* line = PyList_GET_ITEM(lines.get(), i);  // borrowed
    switch (where) {
    case Placement::after_line: {
        // The fragment takes the place of the target line's line end.
        Ref lf = text("\n");
        if (truth(call_method(line, "endswith", {lf.get()}))) {
            Ref stripped = call_method(line, "rstrip", {lf.get()});
            if (PyList_SetItem(new_lines.get(), PyList_GET_SIZE(new_lines.get()) - 1, stripped.release()) < 0) raise();
        }
        break;
    }
    case Placement::after_two_lines:
        if (i + 1 < n) append(new_lines, PyList_GET_ITEM(lines.get(), i + 1));
        break;
    case Placement::after_three_lines:
        if (i + 3 < n)
            for (Py_ssize_t k = 1; k <= 3; ++k) append(new_lines, PyList_GET_ITEM(lines.get(), i + k));
        break;
    }
    // The copied lines are walked again after the fragment: they appear twice.
    append(new_lines, code);
}

}  // namespace

Ref add_code(PyObject* module, Placement where, PyObject* file_path, PyObject* code_to_add, PyObject* target_line) {
    // File problems and arguments of the wrong kind are reported, not raised.
    protect(
        [&] {
            Ref lines = read_lines(module, file_path);
            Ref new_lines = Ref::steal(PyList_New(0));
            bool found = false;
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lines.get()); ++i) {
                PyObject* line = PyList_GET_ITEM(lines.get(), i);
                append(new_lines, line);
                if (!found && contains(line, target_line)) {
                    place(where, lines, i, new_lines, code_to_add);
                    found = true;
                }
            }
            if (!found) {
                Ref msg = concat(concat(text("Target line '"), to_str(target_line)),
                                 text("' not found in file. Code not added."));
                print_line(module, msg);
                return;
            }
            rewrite(module, file_path, new_lines);
        },
        [&](PythonError& e) { print_line(module, concat(text("An error occurred: "), to_str(e.value()))); });
    return none();
}

namespace {

// Whether any marker occurs in line; the markers are walked afresh for every
// line, in their order, and the first hit ends the test.
bool starts_block(PyObject* line, PyObject* start_markers) {
    bool hit = false;
    for_each(start_markers, [&](const Ref& marker) {
        hit = contains(line, marker.get());
        return !hit;
    });
    return hit;
}

Py_ssize_t count(PyObject* line, const Ref& what) { return to_ssize(call_method(line, "count", {what.get()})); }

}  // namespace

Ref delete_blocks(PyObject* module, Counted what, PyObject* file_path, PyObject* start_markers) {
    const bool page = what == Counted::div_tags;
    Ref opening = text(page ? "<div" : "{");
    Ref closing = text(page ? "</div>" : "}");

    Ref lines = read_lines(module, file_path);
    Ref new_lines = Ref::steal(PyList_New(0));
    bool in_block = false;
    Py_ssize_t open_count = 0;  // openings minus closings since the block's start line
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lines.get()); ++i) {
        PyObject* line = PyList_GET_ITEM(lines.get(), i);
        if (starts_block(line, start_markers)) {
            // Also inside a block: an inner marker restarts the count.
            in_block = true;
            open_count = 0;
        }
        if (in_block) {
            open_count += count(line, opening) - count(line, closing);
            if (open_count <= 0) in_block = false;  // the closing line goes with its block
        } else {
            append(new_lines, line);
        }
    }
    rewrite(module, file_path, new_lines);
    return none();
}

}  // namespace aso
