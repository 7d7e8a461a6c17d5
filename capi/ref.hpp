// Owning references as values, and a pending interpreter error as one C++
// exception type. Header-only: each module compiles its own copy, so neither
// depends on the other at run time.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <utility>

namespace capi {

// The interpreter's pending error, taken out of the thread state so that code
// run during unwinding (destructors, closing a file) starts clean; put back
// by restore() at the entry point.
class PythonError {
public:
    PythonError() : exc_(PyErr_GetRaisedException()) {
        if (!exc_) {
            // A C API call failed without saying why: never lose the failure.
            PyErr_SetString(PyExc_SystemError, "error return without exception set");
            exc_ = PyErr_GetRaisedException();
        }
    }
    PythonError(PythonError&& o) noexcept : exc_(std::exchange(o.exc_, nullptr)) {}
    PythonError(const PythonError&) = delete;
    PythonError& operator=(const PythonError&) = delete;
    PythonError& operator=(PythonError&&) = delete;
    ~PythonError() { Py_XDECREF(exc_); }

    void restore() { PyErr_SetRaisedException(std::exchange(exc_, nullptr)); }
    bool matches(PyObject* type) const { return PyErr_GivenExceptionMatches(exc_, type) != 0; }
    // Exception and its subclasses: what a protected step swallows.
    // KeyboardInterrupt and SystemExit are not.
    bool ordinary() const { return matches(PyExc_Exception); }
    PyObject* value() const { return exc_; }

private:
    PyObject* exc_;
};

[[noreturn]] inline void raise() { throw PythonError(); }
[[noreturn]] inline void raise(PyObject* type, const char* msg) {
    PyErr_SetString(type, msg);
    throw PythonError();
}

// An owning (strong) reference; null only when default-constructed or moved from.
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(const Ref& o) : p_(Py_XNewRef(o.p_)) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    // Takes ownership of a new reference; a null one means an error is pending.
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
    bool is(PyObject* o) const { return p_ == o; }
    bool is_none() const { return p_ == Py_None; }

private:
    PyObject* p_ = nullptr;
};

inline Ref none() { return Ref::borrow(Py_None); }
inline Ref boolean(bool b) { return Ref::borrow(b ? Py_True : Py_False); }
inline Ref integer(long long v) { return Ref::steal(PyLong_FromLongLong(v)); }
inline Ref real(double v) { return Ref::steal(PyFloat_FromDouble(v)); }
inline Ref text(const char* s) { return Ref::steal(PyUnicode_FromString(s)); }
inline Ref text(const char* s, std::size_t n) {
    return Ref::steal(PyUnicode_FromStringAndSize(s, static_cast<Py_ssize_t>(n)));
}

// A name made once and kept for the process (interned strings are immortal):
// a lookup by it hashes nothing and compares by identity first.
inline PyObject* intern(const char* s) {
    PyObject* o = PyUnicode_InternFromString(s);
    if (!o) raise();
    return o;
}

}  // namespace capi
