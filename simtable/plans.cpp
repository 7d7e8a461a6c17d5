// The chip plans of a session: counted per spin, kept as a few numbers
// however long the session.
#include "table.hpp"

namespace simtable {

// Counts chip plans per spin in a fixed number of fields, however many spins are played. The plan
// of the latest spin stays open, and a newer one for the same spin replaces it. It is judged when
// another spin number arrives: if asked and made differ, the spin counts as short. The short and
// example properties therefore add the open plan when they are read.
void plans_add(Plans* b, long long spin, long long asked, long long made) {
    // The flag is needed because a fresh book holds spin 0, which would otherwise match a real
    // spin 0.
    if (!b->has_spin || spin != b->spin) {
        // Say spin 1 gets (500, 500) and then (700, 650): when spin 2 arrives, shorts rises by one
        // and the example becomes (700, 650). The replaced plan is not judged.
        if (b->has_plan && b->plan[0] != b->plan[1]) {
            ++b->shorts;
            if (!b->has_example) {
                b->has_example = true;
                b->example[0] = b->plan[0];
                b->example[1] = b->plan[1];
            }
        }
        b->has_spin = true;
        b->spin = spin;
        ++b->bets;
    }
    b->has_plan = true;
    b->plan[0] = asked;
    b->plan[1] = made;
}

namespace {

PyObject* plans_plan(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::guarded([&] {
        static constexpr capi::Signature<3> sig{"plan", 3, {"spin", "asked", "made"}};
        PyObject* a[sig.params.size()];
        capi::bind_args(sig, args, nargs, kwnames, a);
        // All three are read before the book is touched, so a bad value changes no count.
        const long long spin = as_whole(a[param(sig, "spin")]);
        const long long asked = as_whole(a[param(sig, "asked")]);
        const long long made = as_whole(a[param(sig, "made")]);
        plans_add(reinterpret_cast<Plans*>(self), spin, asked, made);
        return capi::none();
    });
}

PyObject* plans_settled(PyObject* self, PyObject* spins) noexcept {
    return capi::guarded([&] {
        // Bets on the first `spins` spins: a bet laid on a spin never dealt is not among them.
        Plans* b = reinterpret_cast<Plans*>(self);
        const long long n = as_whole(spins);
        // Takes off one at most, as only the latest spin is remembered. With 11 bets, the last on
        // spin 11, settled(10) gives 10 and settled(11) gives 11.
        return whole(b->bets - (b->has_spin && b->spin > n ? 1 : 0));
    });
}

PyObject* plans_bets(PyObject* self, void*) noexcept { return PyLong_FromLongLong(reinterpret_cast<Plans*>(self)->bets); }

PyObject* plans_short(PyObject* self, void*) noexcept {
    Plans* b = reinterpret_cast<Plans*>(self);
    // Reading leaves the stored count alone, so the open plan is not counted twice when its spin
    // closes.
    return PyLong_FromLongLong(b->shorts + (b->has_plan && b->plan[0] != b->plan[1] ? 1 : 0));
}

PyObject* plans_example(PyObject* self, void*) noexcept {
    Plans* b = reinterpret_cast<Plans*>(self);
    // The stored example comes from an earlier spin than the open plan, so it goes first.
    if (b->has_example) return Py_BuildValue("(LL)", b->example[0], b->example[1]);
    if (b->has_plan && b->plan[0] != b->plan[1]) return Py_BuildValue("(LL)", b->plan[0], b->plan[1]);
    Py_RETURN_NONE;
}

PyMethodDef plans_methods[] = {
    {"plan", capi::as_cfunction(plans_plan), capi::kFastcall,
     "Counts the plan made for `spin`: (asked, made) cents per number."},
    {"settled", plans_settled, METH_O,
     "Bets on the first `spins` spins: a bet laid on a spin never dealt is not among them."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef plans_getset[] = {
    {"bets", plans_bets, nullptr, "Spins a plan was made for.", nullptr},
    {"short", plans_short, nullptr, "Spins whose plan the chips could not make exactly.", nullptr},
    {"example", plans_example, nullptr, "(asked, made) cents per number of the first short plan, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

char plans_doc[] = "The chip plans the host made for the strategy's stakes, counted per spin.";

PyType_Slot plans_slots[] = {
    {Py_tp_doc, plans_doc},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_methods, plans_methods},
    {Py_tp_getset, plans_getset},
    {0, nullptr},
};

}  // namespace

PyType_Spec plans_spec = {"simhost._table.PlanBook", sizeof(Plans), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                          plans_slots};

}  // namespace simtable
