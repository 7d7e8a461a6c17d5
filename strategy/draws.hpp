// Spins for the offline model: random.randint(0, 36) on the namespace's
// `random`, drawn straight from the stock generator's C method while the call
// provably ends there.
#pragma once

#include "orvanta.hpp"

namespace orv {

// Names used on every session or spin, interned once: a lookup must not
// build and hash a new string each time.
struct Names {
    PyObject* random = intern("random");
    PyObject* randint = intern("randint");
    PyObject* randrange = intern("randrange");
    PyObject* randbelow = intern("_randbelow");
    PyObject* getrandbits = intern("getrandbits");
    PyObject* simulator = intern("Orvanta_Simulator");

    static PyObject* intern(const char* s) {
        PyObject* o = PyUnicode_InternFromString(s);
        if (!o) raise();
        return o;
    }
};

const Names& names();

class Draws {
public:
    explicit Draws(PyObject* module) : module_(module) {}

    // Python code may have run since the guard was last checked.
    void stale() { checked_ = false; }

    // True when draw_direct() gives exactly what random.randint(0, 36) would.
    bool direct() {
        if (!checked_) {
            try {
                validate();
            } catch (PythonError&) {
                generator_ = nullptr;  // then the real call reports whatever is wrong
            }
            checked_ = true;
        }
        return static_cast<bool>(generator_);
    }

    // randint(0, 36) = randrange(0, 37) = _randbelow(37): getrandbits(6)
    // until the value is below 37.
    long draw_direct() {
        for (;;) {
            PyObject* r = getrandbits_(generator_.get(), six_.get());
            if (!r) raise();
            // getrandbits(6) is a small int: read it in place.
            const auto v = static_cast<long>(PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(r)));
            Py_DECREF(r);
            if (v < 37) return v;
        }
    }

    // random.randint(0, 36), looked up and called as the interpreter would.
    Ref draw_call() {
        Ref fn = Ref::steal(PyObject_GetAttr(global(module_, names().random).get(), names().randint));
        return call(fn, {zero_.get(), thirty_six_.get()});
    }

private:
    void validate();

    PyObject* module_;
    bool checked_ = false;
    Ref generator_;
    PyCFunction getrandbits_ = nullptr;
    Ref six_ = integer(6);
    Ref zero_ = integer(0);
    Ref thirty_six_ = integer(36);
};

}  // namespace orv
