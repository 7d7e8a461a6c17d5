// The virtual clock: stands in for the `time` module, and the table waits
// on it by moving its hand in place.
#include "table.hpp"

#include <vector>

namespace simtable {
namespace {

// Rearranges the tuple and dict of a tp_init call into the layout bind_args takes: positional
// values first, then keyword values, with their names in a parallel tuple. VirtualClock(start=5)
// gives nargs 0, argv {5} and kwnames ("start",).
int clock_init(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return capi::entry([&] {
        static const capi::Signature<1> sig{"VirtualClock", 0, {"start"}};
        const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
        // Holds borrowed references; args and kwargs keep the objects alive during the call.
        std::vector<PyObject*> argv;
        for (Py_ssize_t k = 0; k < nargs; ++k) argv.push_back(PyTuple_GET_ITEM(args, k));
        Ref kwnames;
        if (kwargs && PyDict_GET_SIZE(kwargs)) {
            kwnames = Ref::steal(PyTuple_New(PyDict_GET_SIZE(kwargs)));
            Py_ssize_t pos = 0, k = 0;
            PyObject *key, *value;
            while (PyDict_Next(kwargs, &pos, &key, &value)) {
                // PyTuple_SET_ITEM takes over a reference while PyDict_Next only lends one, hence
                // the new reference. Name and value are added in the same pass, so their positions
                // agree.
                PyTuple_SET_ITEM(kwnames.get(), k++, Py_NewRef(key));
                argv.push_back(value);
            }
        }
        // Stays null when no start is given, and None is treated the same way.
        PyObject* start = nullptr;
        capi::bind_args(sig, argv.data(), nargs, kwnames.get(), &start);
        // Start at the real wall time so durations and stamps look natural.
        Ref begun = start && start != Py_None ? Ref::borrow(start)
                                              : capi::call_method(Ref::steal(PyImport_ImportModule("time")).get(),
                                                                  "time", {});
        reinterpret_cast<Clock*>(self)->now = as_double(capi::to_float(begun.get()).get());
    }) ? 0 : -1;
}

PyObject* clock_time(PyObject* self, PyObject*) noexcept {
    return PyFloat_FromDouble(reinterpret_cast<Clock*>(self)->now);
}

PyObject* clock_sleep(PyObject* self, PyObject* seconds) noexcept {
    return capi::guarded([&] {
        Clock* c = reinterpret_cast<Clock*>(self);
        // The exact checks leave subclasses, bool among them, to the general path, where their own
        // operators apply.
        if (PyFloat_CheckExact(seconds) || PyLong_CheckExact(seconds)) {
            const double s = as_double(seconds);
            // Zero is allowed and leaves the reading as it is. The check comes before the
            // addition, so a refused sleep does not move the clock.
            if (s < 0) capi::raise(PyExc_ValueError, "sleep length must be non-negative");
            c->now += s;
        } else {
            // Anything else with the interpreter's own comparison and sum.
            Ref zero = whole(0);
            if (capi::compare(seconds, zero.get(), Py_LT)) capi::raise(PyExc_ValueError, "sleep length must be non-negative");
            // The sum may be of another type, such as a Fraction subclass's own result, so it is
            // converted to float before it is stored. If the sum or the conversion fails, the
            // clock keeps its reading.
            Ref sum = capi::add(capi::real(c->now), Ref::borrow(seconds));
            c->now = as_double(capi::to_float(sum.get()).get());
        }
        return capi::none();
    });
}

PyObject* clock_wait_until(PyObject* self, PyObject* moment) noexcept {
    return capi::guarded([&] {
        // Exact assignment, so a table phase that starts at `moment` is seen
        // as started (no float drift from now + (moment - now)).
        Clock* c = reinterpret_cast<Clock*>(self);
        const double m = as_double(moment);
        // Waiting for a moment already past does nothing, so this call cannot turn the clock back:
        // at 10.0, a wait until 12.5 sets 12.5 and a wait until 9.0 leaves 10.0.
        if (m > c->now) c->now = m;
        return capi::none();
    });
}

PyMethodDef clock_methods[] = {
    {"time", clock_time, METH_NOARGS, "The clock's reading, seconds."},
    {"sleep", clock_sleep, METH_O, "Moves the clock on by `seconds`."},
    {"wait_until", clock_wait_until, METH_O, "Moves the clock on to `moment`, if it is ahead."},
    {nullptr, nullptr, 0, nullptr},
};

// The flags are 0, so now can also be assigned from Python, backwards as well, which sleep refuses
// and wait_until ignores.
PyMemberDef clock_members[] = {
    {"now", Py_T_DOUBLE, offsetof(Clock, now), 0, "The clock's reading, seconds."},
    {nullptr, 0, 0, 0, nullptr},
};

char clock_doc[] = "Stands in for the `time` module: `time()` and `sleep(s)` only; moves only when something sleeps "
                   "or waits on it.";

// The generic constructor zeroes the object, so a subclass whose __init__ does not call this one
// starts at 0.0 instead of the wall time.
PyType_Slot clock_slots[] = {
    {Py_tp_doc, clock_doc},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_init, reinterpret_cast<void*>(clock_init)},
    {Py_tp_methods, clock_methods},
    {Py_tp_members, clock_members},
    {0, nullptr},
};

}  // namespace

PyType_Spec clock_spec = {"simhost._table.VirtualClock", sizeof(Clock), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                          clock_slots};

}  // namespace simtable
