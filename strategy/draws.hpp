// Spins for the offline model: random.randint(0, 36) on the namespace's
// `random`, taken by the cheapest route that provably draws exactly the same
// numbers and leaves the generator exactly as the call would.
#pragma once

#include "generator.hpp"

#include <optional>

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
};

const Names& names();

// A method of random.Random as random.py defines it, with what it runs.
struct StockFunction {
    PyObject* function = nullptr;
    PyObject* code = nullptr;
    PyObject* defaults = nullptr;

    bool is(PyObject* f) const {
        return f == function && PyFunction_GetCode(f) == code && PyFunction_GetDefaults(f) == defaults;
    }
};

// random.Random's own methods and the C function behind the base
// generator's getrandbits. Plain pointers, kept for the process: they must
// outlive every call and never be released after the interpreter is gone.
struct Stock {
    PyTypeObject* random_class = nullptr;
    StockFunction randint, randrange, randbelow;  // randbelow: _randbelow_with_getrandbits
    PyObject* getrandbits_descr = nullptr;
    PyCFunction getrandbits = nullptr;
};

class Draws {
public:
    enum class Route {
        in_place,  // words made in the stock generator's own state (spins())
        c_method,  // the stock generator's getrandbits, called in C (draw_c())
        call,      // random.randint(0, 36) through the interpreter (draw_call())
    };

    explicit Draws(PyObject* module) : module_(module) {}

    // To be called before anything that may run Python code: the generator's
    // index is written back, and the route is checked again next time.
    void stale() {
        spins_.reset();
        checked_ = false;
    }

    Route route() {
        if (!checked_) {
            route_ = Route::call;
            try {
                validate();
            } catch (PythonError& e) {
                if (!e.ordinary()) throw;
                generator_ = nullptr;  // then the real call reports whatever is wrong
                route_ = Route::call;
            }
            checked_ = true;
        }
        return route_;
    }

    // Route::in_place only; valid until the next stale().
    Spins& spins() {
        if (!spins_) spins_.emplace(generator_.get());
        return *spins_;
    }

    // Route::c_method only: randint(0, 36) = randrange(0, 37) =
    // _randbelow(37), getrandbits(6) until the value is below 37.
    long draw_c() {
        for (;;) {
            Ref r = Ref::steal(getrandbits_(generator_.get(), six_.get()));
            const long v = PyLong_AsLong(r.get());
            if (v == -1 && PyErr_Occurred()) raise();
            if (v < 37) return v;
        }
    }

    // random.randint(0, 36), looked up and called as the interpreter would.
    Ref draw_call() {
        stale();
        Ref fn = Ref::steal(PyObject_GetAttr(global(module_, names().random).get(), names().randint));
        return call(fn, {zero_.get(), thirty_six_.get()});
    }

private:
    void validate();

    PyObject* module_;
    bool checked_ = false;
    Route route_ = Route::call;
    Ref generator_;
    PyCFunction getrandbits_ = nullptr;
    Ref six_ = integer(6);
    Ref zero_ = integer(0);
    Ref thirty_six_ = integer(36);
    std::optional<Spins> spins_;  // declared last: commits while generator_ still holds the object
};

}  // namespace orv
