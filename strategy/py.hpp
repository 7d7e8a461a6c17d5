// Thin C++ layer over the CPython C API: owning references as values and a
// pending interpreter error as one exception type.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <initializer_list>
#include <utility>

namespace orv {

// The interpreter's pending error, taken out of the thread state so that
// destructors running during unwinding never see it; put back by restore().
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
    // An error of the interpreter's ordinary kind: what a protected step swallows.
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

// An owning (strong) reference.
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

inline Ref attr(PyObject* o, const char* name) { return Ref::steal(PyObject_GetAttrString(o, name)); }
inline Ref attr(const Ref& o, const char* name) { return attr(o.get(), name); }

inline bool truth(PyObject* o) {
    int r = PyObject_IsTrue(o);
    if (r < 0) raise();
    return r != 0;
}
inline bool truth(const Ref& o) { return truth(o.get()); }

// Rich comparison with the interpreter's own rules, reduced to its truth.
inline bool compare(PyObject* a, PyObject* b, int op) {
    int r = PyObject_RichCompareBool(a, b, op);
    if (r < 0) raise();
    return r != 0;
}
inline bool compare(const Ref& a, const Ref& b, int op) { return compare(a.get(), b.get(), op); }

// isinstance(o, type), subclasses included.
inline bool is_instance(PyObject* o, PyTypeObject* type) {
    int r = PyObject_IsInstance(o, reinterpret_cast<PyObject*>(type));
    if (r < 0) raise();
    return r != 0;
}
inline bool is_instance(const Ref& o, PyTypeObject* type) { return is_instance(o.get(), type); }
inline bool is_list_or_tuple(const Ref& o) { return is_instance(o, &PyList_Type) || is_instance(o, &PyTuple_Type); }

// [a, b, ...] holding new references to the items.
inline Ref list_of(std::initializer_list<PyObject*> items) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (PyObject* o : items) PyList_SET_ITEM(list.get(), i++, Py_NewRef(o));
    return list;
}

// callable(*args, **{kw_name: kw_value}) through vectorcall.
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

// Arithmetic and conversions exactly as the interpreter's operators and
// built-in constructors do them.
inline Ref add(const Ref& a, const Ref& b) { return Ref::steal(PyNumber_Add(a.get(), b.get())); }
inline Ref sub(const Ref& a, const Ref& b) { return Ref::steal(PyNumber_Subtract(a.get(), b.get())); }
inline Ref mul(const Ref& a, const Ref& b) { return Ref::steal(PyNumber_Multiply(a.get(), b.get())); }
inline Ref truediv(const Ref& a, const Ref& b) { return Ref::steal(PyNumber_TrueDivide(a.get(), b.get())); }
inline Ref to_int(PyObject* o) { return Ref::steal(PyNumber_Long(o)); }     // int(o)
inline Ref to_float(PyObject* o) { return Ref::steal(PyNumber_Float(o)); }  // float(o)
inline Ref to_str(PyObject* o) { return Ref::steal(PyObject_Str(o)); }      // str(o)

inline Ref item(const Ref& seq, Py_ssize_t i) {
    Ref idx = Ref::steal(PyLong_FromSsize_t(i));
    return Ref::steal(PyObject_GetItem(seq.get(), idx.get()));
}
inline Py_ssize_t length(const Ref& o) {
    Py_ssize_t n = PyObject_Length(o.get());
    if (n < 0) raise();
    return n;
}

}  // namespace orv
