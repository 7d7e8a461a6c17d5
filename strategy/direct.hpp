// The interpreter's operations on the kinds of value a live session meets in
// every pass (exact floats, small exact ints, exact lists, tuples and
// modules), done here with the very result the interpreter's own code gives
// them. A route is taken only where the interpreter would run no code of
// anyone's and could not fail; every other value goes through the
// interpreter as before.
#pragma once

#include "orvanta.hpp"

#include <cstddef>
#include <cstdint>

namespace orv::direct {

// The double that float arithmetic and float comparison take for o: an exact
// float, or a compact exact int (|v| < 2**30), which converts exactly and
// which float's comparison converts the same way (it does so below 2**48).
inline bool as_double(PyObject* o, double& d) {
    if (PyFloat_CheckExact(o)) {
        d = PyFloat_AS_DOUBLE(o);
        return true;
    }
    if (PyLong_CheckExact(o) && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(o))) {
        d = static_cast<double>(PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(o)));
        return true;
    }
    return false;
}

// Two operands that float arithmetic takes: at least one an exact float
// (two ints make an int, which stays with the interpreter).
inline bool float_operands(PyObject* a, PyObject* b, double& x, double& y) {
    return (PyFloat_CheckExact(a) || PyFloat_CheckExact(b)) && as_double(a, x) && as_double(b, y);
}

inline Ref add(const Ref& a, const Ref& b) {
    double x, y;
    if (float_operands(a.get(), b.get(), x, y)) return real(x + y);
    return capi::add(a, b);
}
inline Ref sub(const Ref& a, const Ref& b) {
    double x, y;
    if (float_operands(a.get(), b.get(), x, y)) return real(x - y);
    return capi::sub(a, b);
}
inline Ref mul(const Ref& a, const Ref& b) {
    double x, y;
    if (float_operands(a.get(), b.get(), x, y)) return real(x * y);
    return capi::mul(a, b);
}
// round(a - b, 2) and round(a + b, 2), as round2 of sub and add give them,
// without the float in between.
inline Ref rounded_sub(const Ref& a, const Ref& b) {
    double x, y;
    if (float_operands(a.get(), b.get(), x, y)) return real(round2(x - y));
    return orv::round2(capi::sub(a, b));
}
inline Ref rounded_add(const Ref& a, const Ref& b) {
    double x, y;
    if (float_operands(a.get(), b.get(), x, y)) return real(round2(x + y));
    return orv::round2(capi::add(a, b));
}
inline Ref truediv(const Ref& a, const Ref& b) {
    double x, y;
    if (float_operands(a.get(), b.get(), x, y) && y != 0.0) return real(x / y);
    return capi::truediv(a, b);  // and its ZeroDivisionError
}

// `a <op> b` reduced to its truth. Two plain numbers compare as their
// doubles, NaN included, as float's comparison does; no identity shortcut.
inline bool compare(PyObject* a, PyObject* b, int op) {
    double x, y;
    if (as_double(a, x) && as_double(b, y)) {
        switch (op) {
            case Py_LT: return x < y;
            case Py_LE: return x <= y;
            case Py_EQ: return x == y;
            case Py_NE: return x != y;
            case Py_GT: return x > y;
            case Py_GE: return x >= y;
        }
    }
    return capi::compare(a, b, op);
}
inline bool compare(const Ref& a, const Ref& b, int op) { return compare(a.get(), b.get(), op); }

// `a - b < limit()`, as compare(sub(a, b), limit(), Py_LT) gives it (the
// difference first), without a float for the difference where it needs none.
template <class Limit>
bool difference_below(const Ref& a, const Ref& b, Limit&& limit) {
    double x, y, l;
    if (float_operands(a.get(), b.get(), x, y)) {
        const double difference = x - y;  // runs no one's code: the limit may come after it
        Ref bound = limit();
        if (as_double(bound.get(), l)) return difference < l;
        Ref made = real(difference);
        return capi::compare(made.get(), bound.get(), Py_LT);
    }
    Ref difference = capi::sub(a, b);
    Ref bound = limit();
    return direct::compare(difference.get(), bound.get(), Py_LT);
}

// `answer == text` for an exact str text: an exact tuple or list is never
// equal to it (both comparisons decline and identity decides), an exact str
// compares by its characters; anything else asks the interpreter.
inline bool equals_text(const Ref& answer, const Ref& text_value) {
    PyObject* a = answer.get();
    if (PyTuple_CheckExact(a) || PyList_CheckExact(a)) return false;
    if (PyUnicode_CheckExact(a)) {
        int r = PyUnicode_Compare(a, text_value.get());
        if (r == -1 && PyErr_Occurred()) raise();
        return r == 0;
    }
    return capi::compare(answer, text_value, Py_EQ);
}

// seq[i] for i >= 0: an exact list or tuple hands the element over itself;
// past its end, and for every other kind, the interpreter's indexing (and
// its IndexError).
inline Ref item(const Ref& seq, Py_ssize_t i) {
    PyObject* s = seq.get();
    if (PyList_CheckExact(s) && i < PyList_GET_SIZE(s)) return Ref::borrow(PyList_GET_ITEM(s, i));
    if (PyTuple_CheckExact(s) && i < PyTuple_GET_SIZE(s)) return Ref::borrow(PyTuple_GET_ITEM(s, i));
    return capi::item(seq, i);
}

// a, b = value, for an exact list or tuple of two; every other value (and a
// wrong length, with its ValueError) through the interpreter's iteration.
struct Pair {
    Ref first, second;
};
inline Pair unpack2(const Ref& value) {
    PyObject* v = value.get();
    if ((PyTuple_CheckExact(v) && PyTuple_GET_SIZE(v) == 2))
        return {Ref::borrow(PyTuple_GET_ITEM(v, 0)), Ref::borrow(PyTuple_GET_ITEM(v, 1))};
    if (PyList_CheckExact(v) && PyList_GET_SIZE(v) == 2)
        return {Ref::borrow(PyList_GET_ITEM(v, 0)), Ref::borrow(PyList_GET_ITEM(v, 1))};
    std::vector<Ref> parts = capi::unpack(v, 2);
    return {std::move(parts[0]), std::move(parts[1])};
}

// getattr(o, name) where name is no attribute of the module type (checked
// once per name, see LiveNames): an exact module's attribute is then its
// namespace's entry, found with one lookup; a name the namespace lacks (a
// module __getattr__, the AttributeError) and every other object go through
// the interpreter.
inline Ref attribute(PyObject* o, PyObject* name) {
    if (PyModule_CheckExact(o)) {
        PyObject* dict = PyModule_GetDict(o);
        if (PyObject* v = PyDict_GetItemWithError(dict, name)) return Ref::borrow(v);
        if (PyErr_Occurred()) raise();
    }
    return capi::attr(o, name);
}

// One name's entry in an exact dict (a module's namespace) as a lookup
// found it, with the dict's version at that lookup. Every change to a dict
// gives it a new version, unique in the process (and a new dict one no
// other has had), so while the dict at that address has the same version it
// is the same dict, unchanged, and a lookup would find the same object: the
// dict still holds it. Kept only for a dict whose keys are all exact str,
// where a lookup by a str compares them without running anyone's code.
struct Found {
    PyObject* dict = nullptr;
    std::uint64_t version = 0;
    PyObject* value = nullptr;  // borrowed from the dict
    int changes = 0;            // lookups in a row that found the dict changed
};

#if PY_VERSION_HEX < 0x030D0000
inline std::uint64_t dict_version(PyObject* dict) {
    // Deprecated (not removed) in 3.12: still kept up to date by every change.
#if defined(_MSC_VER) && !defined(__clang__)
#pragma warning(push)
#pragma warning(disable : 4996)
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma warning(pop)
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
#endif
}

inline bool str_keys_only(PyObject* dict) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value))
        if (!PyUnicode_CheckExact(key)) return false;
    return true;
}
#endif

// dict[n] (borrowed) for an exact dict and an exact str n, or nullptr when
// the dict lacks it. With `found`, an unchanged dict answers from it.
inline PyObject* find(PyObject* dict, PyObject* n, Found* found) {
#if PY_VERSION_HEX < 0x030D0000
    // A dict changed at nearly every lookup is looked up plainly from then on.
    constexpr int kChangesToGiveUp = 8;
    if (found && found->changes < kChangesToGiveUp) {
        const std::uint64_t version = dict_version(dict);
        if (found->dict == dict && found->version == version) {
            found->changes = 0;
            return found->value;
        }
        PyObject* v = PyDict_GetItemWithError(dict, n);
        if (!v) {
            if (PyErr_Occurred()) raise();
            found->dict = nullptr;
            return nullptr;
        }
        // Read before the lookup, and checked again: a lookup that changed
        // the dict leaves nothing to answer from.
        const bool again = found->dict == dict;
        if (dict_version(dict) == version && str_keys_only(dict)) {
            found->changes = again ? found->changes + 1 : 0;
            found->dict = dict;
            found->version = version;
            found->value = v;
        } else {
            found->dict = nullptr;
        }
        return v;
    }
#else
    (void)found;
#endif
    PyObject* v = PyDict_GetItemWithError(dict, n);
    if (!v && PyErr_Occurred()) raise();
    return v;
}

// f(*args) with a free slot in front of the arguments, so that a bound
// method puts its object there instead of copying them (most host
// operations are methods of the host's objects).
template <class... Args>
Ref call(PyObject* f, Args... args) {
    PyObject* argv[] = {nullptr, args...};
    return Ref::steal(PyObject_Vectorcall(f, argv + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

}  // namespace orv::direct
