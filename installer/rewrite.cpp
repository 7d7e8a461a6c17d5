// Rewriting a file so that no failure leaves it emptied or cut short. All
// file work goes through the interpreter's `open` and `os`, so the new file
// has the same text encoding and line ends as opening it for writing gives.
#include "text_edit.hpp"

namespace aso {
namespace {

void remove_quietly(PyObject* m, const Ref& path) {
    protect([&] { os_call(m, "remove", {path.get()}); });
}

// The file a replacement must land on (links followed, so a linked page stays
// linked), its status and its permission bits. False where replacing would
// not be the same as rewriting: a file descriptor instead of a name, or a
// file with several hard links, which a replacement would separate.
bool replacement_target(PyObject* m, PyObject* path, Ref& real, Ref& st, Ref& mode) {
    bool ok = false;
    protect(
        [&] {
            Ref name = os_call(m, "fspath", {path});
            real = os_call(m, "fsdecode", {os_path_call(m, "realpath", {name.get()}).get()});
            st = os_call(m, "stat", {real.get()});
            if (to_ssize(attr(st, "st_nlink")) > 1) return;
            Ref bits = Ref::steal(PyLong_FromLong(07777));
            mode = Ref::steal(PyNumber_And(attr(st, "st_mode").get(), bits.get()));
            ok = true;
        });
    return ok;
}

// Creates a new, empty text file beside real. False when the folder takes no
// new file (read-only folder or medium).
bool create_beside(PyObject* m, const Ref& real, Ref& tmp, Ref& file) {
    Ref folder = os_path_call(m, "dirname", {real.get()});
    Ref base = os_path_call(m, "basename", {real.get()});
    Ref pid = to_str(os_call(m, "getpid", {}).get());
    Ref open = global(m, "open");
    Ref exclusive = text("x");
    for (int k = 0; k < 100; ++k) {
        Ref name = Ref::steal(PyUnicode_FromFormat(".%U.%U.%d.tmp", base.get(), pid.get(), k));
        tmp = os_path_call(m, "join", {folder.get(), name.get()});
        bool created = false, taken = false;
        protect(
            [&] {
                file = call(open, {tmp.get(), exclusive.get()});
                created = true;
            },
            [&](PythonError& e) { taken = e.matches(PyExc_FileExistsError); });
        if (created) return true;
        if (!taken) return false;
    }
    return false;
}

// A new file belongs to whoever creates it: give it the old file's owner and
// group where the system has owners and they differ. Raises where that is not
// allowed, e.g. another user's file that is writable by all.
void keep_owner(PyObject* m, const Ref& st, const Ref& tmp) {
    if (!PyObject_HasAttrString(global(m, "os").get(), "chown")) return;
    Ref now = os_call(m, "stat", {tmp.get()});
    Ref uid = attr(st, "st_uid"), gid = attr(st, "st_gid");
    if (compare(uid, attr(now, "st_uid"), Py_EQ) && compare(gid, attr(now, "st_gid"), Py_EQ)) return;
    os_call(m, "chown", {tmp.get(), uid.get(), gid.get()});
}

// True once the new content has replaced the file; false where no
// replacement can be made, with nothing left behind.
bool write_beside(PyObject* m, PyObject* path, const Ref& lines) {
    Ref real, st, mode, tmp, file;
    if (!replacement_target(m, path, real, st, mode) || !create_beside(m, real, tmp, file)) return false;
    try {
        // The file's own owner and permissions before any content: a private
        // file is never readable by others, not even for a moment.
        bool kept = false;
        protect(
            [&] {
                keep_owner(m, st, tmp);
                os_call(m, "chmod", {tmp.get(), mode.get()});
                kept = true;
            });
        if (!kept) {  // no modes, or an owner we may not give: rewrite in place instead
            close_quietly(file);
            remove_quietly(m, tmp);
            return false;
        }
        call_method(file, "writelines", {lines.get()});
        // On the disk before it takes the file's name: after a power cut the
        // file holds the old content or the new, never an empty one.
        call_method(file, "flush", {});
        os_call(m, "fsync", {call_method(file, "fileno", {}).get()});
        call_method(file, "close", {});
    } catch (PythonError&) {
        // Unencodable text, a full disk: the old file has not been touched.
        close_quietly(file);
        remove_quietly(m, tmp);
        throw;
    }
    try {
        os_call(m, "replace", {tmp.get(), real.get()});
    } catch (PythonError& e) {
        remove_quietly(m, tmp);
        if (!e.ordinary()) throw;
        return false;  // e.g. the file held open by another program
    }
    return true;
}

// The file's bytes as they are, to put back should writing in place fail.
Ref read_bytes(PyObject* m, PyObject* path) {
    Ref mode = text("rb");
    Ref file = call(global(m, "open"), {path, mode.get()});
    Ref data;
    try {
        data = call_method(file, "read", {});
    } catch (PythonError&) {
        close_quietly(file);
        throw;
    }
    call_method(file, "close", {});
    return data;
}

// Best effort: where the device fails for good there is nothing more to do.
void put_back(PyObject* m, PyObject* path, const Ref& data) {
    protect([&] {
        Ref mode = text("r+b");
        Ref file = call(global(m, "open"), {path, mode.get()});
        try {
            call_method(file, "write", {data.get()});
            call_method(file, "truncate", {});
            call_method(file, "close", {});
        } catch (PythonError&) {
            close_quietly(file);
            throw;
        }
    });
}

// Last resort: nothing can be created beside the file. Everything that can be
// checked beforehand (kinds, encodability) is; should the device still fail
// part way (a full disk, a failing truncate), the old bytes are put back, so
// the file is never left cut short or with the old content's tail after it.
void write_in_place(PyObject* m, PyObject* path, const Ref& lines) {
    Ref old = read_bytes(m, path);
    Ref mode = text("r+");  // unlike "w", opening does not empty the file yet
    Ref file = call(global(m, "open"), {path, mode.get()});
    bool writing = false;
    try {
        Ref encoding = attr(file, "encoding");
        Ref errors = attr(file, "errors");
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lines.get()); ++i) {
            PyObject* line = PyList_GET_ITEM(lines.get(), i);
            if (!PyUnicode_Check(line)) {
                // As the interpreter words it: None by name, other objects by type.
                PyErr_Format(PyExc_TypeError, "write() argument must be str, not %.100s",
                             line == Py_None ? "None" : Py_TYPE(line)->tp_name);
                raise();
            }
            call_method(line, "encode", {encoding.get(), errors.get()});
        }
        writing = true;
        call_method(file, "writelines", {lines.get()});
        call_method(file, "truncate", {});
        call_method(file, "close", {});
    } catch (PythonError&) {
        close_quietly(file);
        if (writing) put_back(m, path, old);
        throw;
    }
}

}  // namespace

void rewrite(PyObject* m, PyObject* path, const Ref& lines) {
    // A replacement would ignore a read-only file's protection: the file must
    // be writable as such, failing as opening it for writing would.
    Ref mode = text("r+");
    call_method(call(global(m, "open"), {path, mode.get()}), "close", {});
    if (!write_beside(m, path, lines)) write_in_place(m, path, lines);
}

}  // namespace aso
