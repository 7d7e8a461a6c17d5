// The proofs, on copies of a live state, that a route for spins draws what
// the interpreter's randint(0, 36) draws; see generator.hpp.
#include "generator.hpp"
#include "process.hpp"

#include <array>

namespace orv {
namespace {

constexpr int kSpins = 300;  // about 520 words per copy

bool forced_to_fail() {
    Ref environment = attr(standard_module("os"), "environ");  // not "environ": a macro on Windows
    Ref key = text("ORVANTA_GENERATOR_SELFTEST");
    Ref value = call_method(environment, "get", {key.get()});
    Ref fail = text("fail");
    return compare(value, fail, Py_EQ);
}

// The 625 numbers of _random.Random.getstate() with the index replaced.
Ref with_index(const Ref& state, long index) {
    Ref list = Ref::steal(PySequence_List(state.get()));
    if (PyList_SetItem(list.get(), mt::kN, integer(index).release()) < 0) raise();
    return Ref::steal(PyList_AsTuple(list.get()));
}

long as_long(PyObject* o) {
    const long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred()) raise();
    return v;
}

// What the interpreter holds for the copy, read through the layout: the
// index and the words must be those the state tuple gave it.
bool layout_reads(PyObject* copy, const Ref& state) {
    const auto* g = reinterpret_cast<const mt::Layout*>(copy);
    if (as_long(PyTuple_GET_ITEM(state.get(), mt::kN)) != g->index) return false;
    for (int j = 0; j < mt::kN; ++j) {
        const unsigned long w = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(state.get(), j));
        if (w == static_cast<unsigned long>(-1) && PyErr_Occurred()) raise();
        if (w != g->state[j]) return false;
    }
    return true;
}

bool layout_proven(PyObject* random_class, PyObject* generator) {
    Ref base = attr(standard_module("_random"), "Random");
    if (!PyType_Check(base.get())) return false;
    auto* base_type = reinterpret_cast<PyTypeObject*>(base.get());
    if (base_type->tp_basicsize != static_cast<Py_ssize_t>(sizeof(mt::Layout)) || base_type->tp_itemsize != 0 ||
        !PyObject_TypeCheck(generator, base_type))
        return false;
    Ref getstate = attr(base, "getstate");
    const bool same = same_as_randint(random_class, generator, [&](PyObject* copy, int count, std::vector<long>& out) {
        Ref state = call(getstate, {copy});
        if (!layout_reads(copy, state)) return false;
        Spins spins(copy);
        for (int i = 0; i < count; ++i) out.push_back(spins.next());
        return true;
    });
    return same && !forced_to_fail();
}

}  // namespace

bool same_as_randint(PyObject* random_class, PyObject* generator, const DrawOnCopy& draw) {
    Ref base = attr(standard_module("_random"), "Random");
    if (!PyType_Check(base.get()) || !PyType_Check(random_class) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(random_class), reinterpret_cast<PyTypeObject*>(base.get())))
        return false;
    Ref getstate = attr(base, "getstate");
    Ref setstate = attr(base, "setstate");
    Ref state = call(getstate, {generator});
    if (!PyTuple_Check(state.get()) || PyTuple_GET_SIZE(state.get()) != mt::kN + 1) return false;
    const Ref zero = integer(0), thirty_six = integer(36);
    const long own = as_long(PyTuple_GET_ITEM(state.get(), mt::kN));
    for (long start : std::array<long, 3>{own, mt::kN - 100, mt::kN}) {
        Ref copy_state = with_index(state, start);
        Ref by_call = call(random_class, {zero.get()});
        Ref other = call(random_class, {zero.get()});
        call(setstate, {by_call.get(), copy_state.get()});
        call(setstate, {other.get(), copy_state.get()});
        Ref randint = attr(by_call, "randint");
        std::vector<long> expected, got;
        for (int i = 0; i < kSpins; ++i) expected.push_back(as_long(call(randint, {zero.get(), thirty_six.get()}).get()));
        if (!draw(other.get(), kSpins, got) || got != expected) return false;
        if (!compare(call(getstate, {by_call.get()}), call(getstate, {other.get()}), Py_EQ)) return false;
    }
    return true;
}

bool generator_layout_holds(PyObject* random_class, PyObject* generator) {
    // The verdict stands for the process: the layout is the build's, and the
    // randint it was compared with is the stock one (the caller checks that).
    int& verdict = process().layout_verdict;
    if (verdict < 0) {
        try {
            verdict = layout_proven(random_class, generator) ? 1 : 0;
        } catch (PythonError& e) {
            if (!e.ordinary()) throw;
            return false;  // undecided: tried again at the next check
        }
    }
    return verdict == 1;
}

}  // namespace orv
