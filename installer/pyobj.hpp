// The installer's own thin layer over the CPython C API: owning references as
// values, a pending interpreter error as one exception type, and name lookup
// the way the module's code sees names.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <exception>
#include <initializer_list>
#include <new>
#include <utility>

namespace aso {

// The pending interpreter error, moved out of the thread state so that code
// run during unwinding (closing a file, removing a temporary) starts clean.
class PyErr {
public:
    PyErr() : exc_(PyErr_GetRaisedException()) {
        if (!exc_) {
            // A C API call failed without saying why: never lose the failure.
            PyErr_SetString(PyExc_SystemError, "error return without exception set");
            exc_ = PyErr_GetRaisedException();
        }
    }
    PyErr(PyErr&& o) noexcept : exc_(std::exchange(o.exc_, nullptr)) {}
    PyErr(const PyErr&) = delete;
    PyErr& operator=(const PyErr&) = delete;
    PyErr& operator=(PyErr&&) = delete;
    ~PyErr() { Py_XDECREF(exc_); }

    void restore() { PyErr_SetRaisedException(std::exchange(exc_, nullptr)); }
    bool matches(PyObject* type) const { return PyErr_GivenExceptionMatches(exc_, type) != 0; }
    // Exception and its subclasses; KeyboardInterrupt and SystemExit are not.
    bool ordinary() const { return matches(PyExc_Exception); }
    PyObject* value() const { return exc_; }

private:
    PyObject* exc_;
};

[[noreturn]] inline void raise() { throw PyErr(); }
[[noreturn]] inline void raise(PyObject* type, const char* msg) {
    PyErr_SetString(type, msg);
    throw PyErr();
}

// An owning (strong) reference, null only when default-constructed.
class Ref {
public:
    Ref() = default;
    Ref(const Ref& o) : p_(Py_XNewRef(o.p_)) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    // Takes over a new reference; null means the call failed with an error set.
    static Ref steal(PyObject* p) {
        if (!p) raise();
        Ref r;
        r.p_ = p;
        return r;
    }
    static Ref borrow(PyObject* p) {
        if (!p) raise();
        Ref r;
        r.p_ = Py_NewRef(p);
        return r;
    }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

inline Ref none() { return Ref::borrow(Py_None); }
inline Ref text(const char* s) { return Ref::steal(PyUnicode_FromString(s)); }
inline Ref text(const char* s, std::size_t n) {
    return Ref::steal(PyUnicode_FromStringAndSize(s, static_cast<Py_ssize_t>(n)));
}
inline Ref concat(const Ref& a, const Ref& b) { return Ref::steal(PyUnicode_Concat(a.get(), b.get())); }
inline Ref to_str(PyObject* o) { return Ref::steal(PyObject_Str(o)); }

inline Ref attr(PyObject* o, const char* name) { return Ref::steal(PyObject_GetAttrString(o, name)); }
inline Ref attr(const Ref& o, const char* name) { return attr(o.get(), name); }

inline Ref call(PyObject* callable, std::initializer_list<PyObject*> args) {
    return Ref::steal(PyObject_Vectorcall(callable, const_cast<PyObject**>(args.begin()), args.size(), nullptr));
}
inline Ref call(const Ref& callable, std::initializer_list<PyObject*> args) { return call(callable.get(), args); }
inline Ref call_method(PyObject* self, const char* name, std::initializer_list<PyObject*> args) {
    return call(attr(self, name), args);
}
inline Ref call_method(const Ref& self, const char* name, std::initializer_list<PyObject*> args) {
    return call_method(self.get(), name, args);
}

// `needle in haystack`, with the interpreter's own TypeError for odd kinds.
inline bool contains(PyObject* haystack, PyObject* needle) {
    int r = PySequence_Contains(haystack, needle);
    if (r < 0) raise();
    return r != 0;
}

inline bool truth(const Ref& o) {
    int r = PyObject_IsTrue(o.get());
    if (r < 0) raise();
    return r != 0;
}

inline Py_ssize_t to_ssize(const Ref& o) {
    Py_ssize_t v = PyLong_AsSsize_t(o.get());
    if (v == -1 && PyErr_Occurred()) raise();
    return v;
}

inline void append(const Ref& list, PyObject* item) {
    if (PyList_Append(list.get(), item) < 0) raise();
}

// A name as the module's code sees it now: the module's namespace first,
// then the built-ins, else NameError. Tests swap `open`, `print`, `os` here.
inline Ref global(PyObject* module, const char* name) {
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    if (!dict) raise();
    PyObject* v = PyDict_GetItemString(dict, name);  // borrowed
    if (v) return Ref::borrow(v);
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    if (builtins && (v = PyDict_GetItemString(builtins, name))) return Ref::borrow(v);
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    raise();
}

inline void print_line(PyObject* module, const Ref& line) { call(global(module, "print"), {line.get()}); }

// Runs body; an ordinary error raised inside is handed to on_error, an
// interruption (KeyboardInterrupt, SystemExit) passes on.
template <class Body, class OnError>
void protect(Body&& body, OnError&& on_error) {
    try {
        body();
    } catch (PyErr& e) {
        if (!e.ordinary()) throw;
        on_error(e);
    }
}

// Turns whatever the body throws into a pending interpreter error, so that no
// C++ exception ever reaches the interpreter. Returns false on failure.
template <class Body>
bool guarded(Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (PyErr& e) {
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

}  // namespace aso
