// The interpreter's operations on objects, each raising PythonError on
// failure: attributes, truth, comparisons, calls, arithmetic, sequences and
// iteration, with the interpreter's own semantics throughout.
#pragma once

#include "ref.hpp"

#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

namespace capi {

inline Ref attr(PyObject* o, const char* name) { return Ref::steal(PyObject_GetAttrString(o, name)); }
inline Ref attr(const Ref& o, const char* name) { return attr(o.get(), name); }
inline Ref attr(PyObject* o, PyObject* name) { return Ref::steal(PyObject_GetAttr(o, name)); }
inline Ref attr(const Ref& o, PyObject* name) { return attr(o.get(), name); }

// getattr(o, name) where hasattr(o, name) holds, else an empty Ref.
inline Ref attr_if_any(const Ref& o, const char* name) {
    PyObject* v = PyObject_GetAttrString(o.get(), name);
    if (!v) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise();
        PyErr_Clear();
        return Ref();
    }
    return Ref::steal(v);
}

inline bool truth(PyObject* o) {
    int r = PyObject_IsTrue(o);
    if (r < 0) raise();
    return r != 0;
}
inline bool truth(const Ref& o) { return truth(o.get()); }

// `a <op> b` as the operator gives it, reduced to its truth. No identity
// shortcut: an object need not equal itself (NaN).
inline bool compare(PyObject* a, PyObject* b, int op) { return truth(Ref::steal(PyObject_RichCompare(a, b, op))); }
inline bool compare(const Ref& a, const Ref& b, int op) { return compare(a.get(), b.get(), op); }

// `needle in haystack`, with containers' identity-then-equality test and the
// interpreter's own TypeError for odd kinds.
inline bool contains(PyObject* haystack, PyObject* needle) {
    int r = PySequence_Contains(haystack, needle);
    if (r < 0) raise();
    return r != 0;
}
inline bool contains(const Ref& haystack, const Ref& needle) { return contains(haystack.get(), needle.get()); }

// isinstance(o, type), subclasses included.
inline bool is_instance(PyObject* o, PyTypeObject* type) {
    int r = PyObject_IsInstance(o, reinterpret_cast<PyObject*>(type));
    if (r < 0) raise();
    return r != 0;
}
inline bool is_instance(const Ref& o, PyTypeObject* type) { return is_instance(o.get(), type); }
inline bool is_list_or_tuple(const Ref& o) { return is_instance(o, &PyList_Type) || is_instance(o, &PyTuple_Type); }

// --- Calls ----------------------------------------------------------------

// callable(*args)
inline Ref call(PyObject* callable, std::initializer_list<PyObject*> args) {
    return Ref::steal(PyObject_Vectorcall(callable, const_cast<PyObject**>(args.begin()), args.size(), nullptr));
}
inline Ref call(const Ref& callable, std::initializer_list<PyObject*> args) { return call(callable.get(), args); }

// One keyword argument of call_kw: its name (interned by the caller) and value.
struct Keyword {
    PyObject* name;
    PyObject* value;
};

// callable(*args, **{name: value, ...}), keywords in the order given.
inline Ref call_kw(PyObject* callable, std::initializer_list<PyObject*> args, std::initializer_list<Keyword> kwargs) {
    std::vector<PyObject*> argv(args);
    Ref kwnames = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(kwargs.size())));
    Py_ssize_t k = 0;
    for (const Keyword& kw : kwargs) {
        PyTuple_SET_ITEM(kwnames.get(), k++, Py_NewRef(kw.name));
        argv.push_back(kw.value);
    }
    return Ref::steal(PyObject_Vectorcall(callable, argv.data(), args.size(), kwnames.get()));
}
inline Ref call_kw(const Ref& callable, std::initializer_list<PyObject*> args, std::initializer_list<Keyword> kwargs) {
    return call_kw(callable.get(), args, kwargs);
}

// self.name(*args): the attribute looked up now, then called.
inline Ref call_method(PyObject* self, PyObject* name, std::initializer_list<PyObject*> args) {
    // self goes in front of the arguments, as the method's first one.
    constexpr std::size_t room = 12;
    if (args.size() >= room) return call(attr(self, name), args);
    PyObject* argv[room];
    argv[0] = self;
    Py_ssize_t n = 1;
    for (PyObject* a : args) argv[n++] = a;
    return Ref::steal(PyObject_VectorcallMethod(name, argv, static_cast<size_t>(n), nullptr));
}
inline Ref call_method(const Ref& self, PyObject* name, std::initializer_list<PyObject*> args) {
    return call_method(self.get(), name, args);
}
inline Ref call_method(PyObject* self, const char* name, std::initializer_list<PyObject*> args) {
    return call(attr(self, name), args);
}
inline Ref call_method(const Ref& self, const char* name, std::initializer_list<PyObject*> args) {
    return call_method(self.get(), name, args);
}

// --- Arithmetic and conversions, as the operators and built-in constructors do them

inline Ref add(const Ref& a, const Ref& b) { return Ref::steal(PyNumber_Add(a.get(), b.get())); }
inline Ref sub(const Ref& a, const Ref& b) { return Ref::steal(PyNumber_Subtract(a.get(), b.get())); }
inline Ref mul(const Ref& a, const Ref& b) { return Ref::steal(PyNumber_Multiply(a.get(), b.get())); }
inline Ref truediv(const Ref& a, const Ref& b) { return Ref::steal(PyNumber_TrueDivide(a.get(), b.get())); }
inline Ref to_int(PyObject* o) { return Ref::steal(PyNumber_Long(o)); }     // int(o)
inline Ref to_float(PyObject* o) { return Ref::steal(PyNumber_Float(o)); }  // float(o)
inline Ref to_str(PyObject* o) { return Ref::steal(PyObject_Str(o)); }      // str(o)
inline Ref concat(const Ref& a, const Ref& b) { return Ref::steal(PyUnicode_Concat(a.get(), b.get())); }

// An int already known to be one, as a C size; OverflowError beyond.
inline Py_ssize_t to_ssize(const Ref& o) {
    Py_ssize_t v = PyLong_AsSsize_t(o.get());
    if (v == -1 && PyErr_Occurred()) raise();
    return v;
}

// --- Sequences and lists ----------------------------------------------------

inline Ref item(const Ref& seq, Py_ssize_t i) {
    Ref idx = Ref::steal(PyLong_FromSsize_t(i));
    return Ref::steal(PyObject_GetItem(seq.get(), idx.get()));
}
inline Py_ssize_t length(const Ref& o) {
    Py_ssize_t n = PyObject_Length(o.get());
    if (n < 0) raise();
    return n;
}

inline Ref new_list() { return Ref::steal(PyList_New(0)); }
inline void append(const Ref& list, PyObject* value) {
    if (PyList_Append(list.get(), value) < 0) raise();
}
inline void append(const Ref& list, const Ref& value) { append(list, value.get()); }

// [a, b, ...] holding new references to the items.
inline Ref list_of(std::initializer_list<PyObject*> items) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (PyObject* o : items) PyList_SET_ITEM(list.get(), i++, Py_NewRef(o));
    return list;
}

// --- Iteration --------------------------------------------------------------

// for x in iterable: f(x). f returns nothing, or false to stop early (break).
template <class F>
void for_each(PyObject* iterable, F&& f) {
    Ref it = Ref::steal(PyObject_GetIter(iterable));
    while (PyObject* x = PyIter_Next(it.get())) {
        Ref element = Ref::steal(x);
        if constexpr (std::is_same_v<decltype(f(element)), bool>) {
            if (!f(element)) return;
        } else {
            f(element);
        }
    }
    if (PyErr_Occurred()) raise();
}
template <class F>
void for_each(const Ref& iterable, F&& f) {
    for_each(iterable.get(), std::forward<F>(f));
}

// a, b, ... = value: exactly n items, with the interpreter's errors.
inline std::vector<Ref> unpack(PyObject* value, Py_ssize_t n) {
    PyObject* i = PyObject_GetIter(value);
    if (!i && PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(value)->tp_iter && !PySequence_Check(value)) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value)->tp_name);
    }
    Ref it = Ref::steal(i);
    std::vector<Ref> out;
    out.reserve(static_cast<std::size_t>(n));
    while (static_cast<Py_ssize_t>(out.size()) < n) {
        PyObject* v = PyIter_Next(it.get());
        if (!v) {
            if (PyErr_Occurred()) raise();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", n,
                         static_cast<Py_ssize_t>(out.size()));
            raise();
        }
        out.push_back(Ref::steal(v));
    }
    if (PyObject* extra = PyIter_Next(it.get())) {
        Ref dropped = Ref::steal(extra);
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
        raise();
    }
    if (PyErr_Occurred()) raise();
    return out;
}

}  // namespace capi
