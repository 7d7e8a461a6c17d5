// The host's operations the strategy asks every spin, each on the table
// named in its call.
#include "table.hpp"

#include <vector>

namespace simtable {
namespace {

// Offers a fixed set of table operations as Python methods on a Host object, which keeps the
// tables dict and the plan book handed to _setup. Each operation passes through host_op, which
// binds the arguments, finds the table by name and hands both to a small body that calls the
// shared round and chip functions. The two planning operations take a chip plan from the table's
// memo, or ask a Python method for it on a miss, and count it in the plan book under the table's
// round number. _setup has to run first, or looking up a table raises.
int host_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Host* h = reinterpret_cast<Host*>(self);
    Py_VISIT(h->dict);
    Py_VISIT(h->tables);
    Py_VISIT(h->plans);
    // An instance of a heap type owns a reference to its type, so the collector has to be shown it
    // to break cycles that run through the type.
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// Py_CLEAR empties each field before dropping the reference, so Python code run by the drop finds
// null and not a dying object. Running it twice does no harm, which lets both the collector and
// host_dealloc call it.
int host_clear(PyObject* self) noexcept {
    Host* h = reinterpret_cast<Host*>(self);
    Py_CLEAR(h->dict);
    Py_CLEAR(h->tables);
    Py_CLEAR(h->plans);
    return 0;
}

void host_dealloc(PyObject* self) noexcept {
    // Untracked first, so a collection started while the fields are being dropped does not walk a
    // half-cleared object.
    PyObject_GC_UnTrack(self);
    host_clear(self);
    // Read before tp_free, since self is gone after it and the type still has to be released.
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);  // a heap type: each instance holds it
}

// Checks both arguments before storing either, so a bad call leaves the host as it was. A later
// call replaces both.
PyObject* host_setup(PyObject* self, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return capi::guarded([&] {
        // METH_FASTCALL passes a bare array and a count, so the count must be checked before args
        // is indexed.
        if (nargs != 2) capi::raise(PyExc_TypeError, "_setup() takes the tables and the plan book");
        PyObject* const tables = args[0];
        PyObject* const plans = args[1];
        // A dict subclass passes too, and table_named makes use of that to open tables on demand.
        if (!PyDict_Check(tables)) capi::raise(PyExc_TypeError, "the tables are a dict");
        if (!PyObject_TypeCheck(plans, PlansType)) capi::raise(PyExc_TypeError, "the plans are a PlanBook");
        Host* h = reinterpret_cast<Host*>(self);
        set_ref(h->tables, tables);
        set_ref(h->plans, plans);
        return capi::none();
    });
}

// The table called `name`, opened when first asked for.
Table* table_named(Host* h, PyObject* name, Ref& keep) {
    if (!h->tables) capi::raise(PyExc_RuntimeError, "the host is not set up");
    // This lookup skips __missing__ and returns null without an error for an absent key, so a
    // table already open costs one dict probe.
    PyObject* t = PyDict_GetItemWithError(h->tables, name);
    if (t) {
        keep = Ref::borrow(t);
    } else {
        // Null also stands for a failed hash or comparison, which must not be taken for a missing
        // table.
        if (PyErr_Occurred()) capi::raise();
        // The general lookup honours a dict subclass's __missing__, which can open the table; a
        // plain dict raises KeyError here.
        keep = Ref::steal(PyObject_GetItem(h->tables, name));
    }
    if (!PyObject_TypeCheck(keep.get(), TableType)) capi::raise(PyExc_TypeError, "not a simulated table");
    return ready_table(keep.get());
}

using HostBody = Ref (*)(Host* h, Table* t, PyObject* const* args);

// A host operation: its arguments bound like a Python method's, its table looked up.
template <const auto& S, HostBody B>
PyObject* host_op(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::guarded([&] {
        PyObject* argv[S.params.size()];
        capi::bind_args(S, args, nargs, kwnames, argv);
        Host* h = reinterpret_cast<Host*>(self);
        // Holds the table until the body has returned, even if Python code run on the way drops it
        // from the dict.
        Ref keep;
        Table* t = table_named(h, argv[param(S, "table")], keep);
        return B(h, t, argv);
    });
}

constexpr capi::Signature<2> kCanIBet{"can_I_bet", 2, {"casino", "table"}};
// Answers true or raises: wait_open returns only with a window open, so a table past its last spin
// shows up as the exception from start_round.
Ref can_I_bet(Host*, Table* t, PyObject* const*) {
    // Asked several times a spin: the usual answer (the window is open,
    // nothing is due) is given from the table's `open_until`, without waiting.
    if (!(now_of(t) < t->open_until)) wait_open(t);
    return capi::boolean(true);
}

constexpr capi::Signature<2> kBetTimeClosed{"bet_time_closed", 2, {"casino", "table"}};
// If catching up with the clock opens a new round, wait_closed goes on to wait for that round's
// window to close.
Ref bet_time_closed(Host*, Table* t, PyObject* const*) {
    wait_closed(t);
    return capi::boolean(true);
}

constexpr capi::Signature<3> kResultCheck{"result_check", 2, {"casino", "table", "attempt"}};
// The attempt argument is bound but not read. last_result is called for its effect, waiting for
// the ball and settling the round, and has to come before last_of reads the table.
Ref result_check(Host*, Table* t, PyObject* const*) {
    last_result(t);
    return last_of(t);
}

constexpr capi::Signature<3> kGetBaseUnits{"get_base_units", 3, {"casino", "table", "currency"}};
Ref get_base_units(Host*, Table* t, PyObject* const*) {
    // Each call builds a new list, so a caller that changes it leaves the table's own tuple alone.
    return Ref::steal(PySequence_List(t->chip_values));
}

constexpr capi::Signature<2> kMaxBets{"max_bets", 2, {"casino", "table"}};
Ref max_bets(Host*, Table* t, PyObject* const*) {
    return Ref::steal(PySequence_List(t->limits));
}

// A memo entry's parts: the tuple the host made, read in place.
std::vector<Ref> parts_of(const Ref& known, Py_ssize_t n) {
    // Any other sequence, or a tuple of another size, goes through the general unpacking, so the
    // unchecked macros below see only an exact tuple of n items.
    if (!PyTuple_CheckExact(known.get()) || PyTuple_GET_SIZE(known.get()) != n) return capi::unpack(known.get(), n);
    std::vector<Ref> parts;
    parts.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t k = 0; k < n; ++k) parts.push_back(Ref::borrow(PyTuple_GET_ITEM(known.get(), k)));
    return parts;
}

// The cast needs no check here: host_setup accepts only a PlanBook and stores it along with the
// tables, and table_named has already raised if the tables are missing.
Plans* plans_of(Host* h) { return reinterpret_cast<Plans*>(h->plans); }

constexpr capi::Signature<6> kOptimize{
    "optimize_bet_placement", 6, {"casino", "table", "currency", "n", "bet_amount", "version"}};
Ref optimize_bet_placement(Host* h, Table* t, PyObject* const* a) {
    // A table without doubles gets this fixed string; the memo is not consulted and nothing is
    // counted in the plan book.
    if (!t->doubles) return Ref::borrow(names.old_way);
    PyObject* table = reinterpret_cast<PyObject*>(t);
    PyObject* const n = a[param(kOptimize, "n")];
    PyObject* const bet_amount = a[param(kOptimize, "bet_amount")];
    // Both planning operations share one memo. The leading marker keeps these keys apart from
    // those of find_best_combination, which are bare amounts: n 5 with amount 2 is looked up as
    // (marker, 5, 2), not as 2.
    Ref key = Ref::steal(PyTuple_Pack(3, names.dbl, n, bet_amount));
    PyObject* found = PyDict_GetItemWithError(t->memo, key.get());
    Ref known;
    if (found) {
        known = Ref::borrow(found);
    } else {
        if (PyErr_Occurred()) capi::raise();
        // Nothing here writes to the memo; the method is given the table and the key, so storing
        // the plan is up to it.
        known = capi::call_method(reinterpret_cast<PyObject*>(h), names.known_double, {table, key.get(), n, bet_amount});
    }
    std::vector<Ref> parts = parts_of(known, 4);  // per number, bets, doubles, made
    // Asked and made are amounts per number. Several plans in one round count as one bet in the
    // book, where the last one stands.
    plans_add(plans_of(h), t->number, as_whole(parts[0].get()), as_whole(parts[3].get()));
    // Copies, so the strategy can change its lists without altering the memo's entry.
    Ref bets = Ref::steal(PySequence_List(parts[1].get()));
    Ref doubles = Ref::steal(PySequence_List(parts[2].get()));
    return Ref::steal(PyTuple_Pack(2, bets.get(), doubles.get()));
}

constexpr capi::Signature<5> kFindBest{
    "find_best_combination", 5, {"casino", "table", "currency", "amount", "version"}};
Ref find_best_combination(Host* h, Table* t, PyObject* const* a) {
    PyObject* table = reinterpret_cast<PyObject*>(t);
    PyObject* const amount = a[param(kFindBest, "amount")];
    // Keys match by Python equality, so the amounts 5 and 5.0 find the same entry.
    PyObject* found = PyDict_GetItemWithError(t->memo, amount);
    Ref known;
    if (found) {
        known = Ref::borrow(found);
    } else {
        if (PyErr_Occurred()) capi::raise();
        known = capi::call_method(reinterpret_cast<PyObject*>(h), names.known_combination, {table, amount});
    }
    std::vector<Ref> parts = parts_of(known, 3);  // target, plan, made
    plans_add(plans_of(h), t->number, as_whole(parts[0].get()), as_whole(parts[2].get()));
    // A fresh dict the strategy may keep.
    Ref plan = Ref::steal(PyDict_New());
    // A list or tuple is used as it is and anything else iterable is first turned into a list, so
    // the unchecked macros below apply.
    Ref fast = Ref::steal(PySequence_Fast(parts[1].get(), "a chip plan is a sequence of pairs"));
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(fast.get()); ++k) {
        PyObject* pair = PySequence_Fast_GET_ITEM(fast.get(), k);
        // Checked before the parts are read, because PyTuple_GET_ITEM tests neither type nor size.
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) capi::raise(PyExc_ValueError, "a chip plan holds pairs");
        // Pairs (5, 2) and (1, 3) give {5: 2, 1: 3}. Should a chip value come twice, the later
        // count replaces the earlier.
        if (PyDict_SetItem(plan.get(), PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1)) < 0) capi::raise();
    }
    return plan;
}

constexpr capi::Signature<7> kClickBaseUnit{
    "click_at_base_unit", 7, {"casino", "table", "currency", "chip", "balance", "initial_balance", "version"}};
Ref click_at_base_unit(Host*, Table* t, PyObject* const* a) {
    // The chip functions answer with a bool, which Table's own methods pass on; the host's click
    // operations drop it and return None.
    select_chip(t, a[param(kClickBaseUnit, "chip")]);
    return capi::none();
}

constexpr capi::Signature<3> kClickWheel{"click_on_the_wheel", 3, {"casino", "table", "number"}};
Ref click_on_the_wheel(Host*, Table* t, PyObject* const* a) {
    click_wheel(t, a[param(kClickWheel, "number")]);
    return capi::none();
}

constexpr capi::Signature<4> kClickDouble{"click_at_double", 4, {"casino", "table", "initial_balance", "version"}};
Ref click_at_double(Host*, Table* t, PyObject* const*) {
    double_stakes(t);
    return capi::none();
}

constexpr capi::Signature<2> kClickBlack{"click_on_black", 2, {"casino", "table"}};
Ref click_on_black(Host*, Table* t, PyObject* const*) {
    click_black(t);
    return capi::none();
}

constexpr capi::Signature<4> kClickUndo{"click_at_undo", 4, {"casino", "table", "balance", "initial_balance"}};
Ref click_at_undo(Host*, Table* t, PyObject* const*) {
    undo(t);
    return capi::none();
}

// One identifier serves as both the Python name and the C++ body, so renaming a body renames the
// method that strategies call.
#define HOST_OP(name, sig, doc) {#name, capi::as_cfunction(host_op<sig, name>), capi::kFastcall, doc}

PyMethodDef host_methods[] = {
    {"_setup", capi::as_cfunction(host_setup), METH_FASTCALL, "Sets the host up with its tables and plan book."},
    HOST_OP(can_I_bet, kCanIBet, "Waits for the betting window to be open."),
    HOST_OP(bet_time_closed, kBetTimeClosed, "Waits for betting to close."),
    HOST_OP(result_check, kResultCheck, "The newest result, waiting for a ball in flight."),
    HOST_OP(get_base_units, kGetBaseUnits, "The table's chip values."),
    HOST_OP(max_bets, kMaxBets, "The most on one number and on the layout."),
    HOST_OP(optimize_bet_placement, kOptimize, "Chips then doubles per number, or \"Old way\"."),
    HOST_OP(find_best_combination, kFindBest, "Few chips making an amount: {chip value: count}."),
    HOST_OP(click_at_base_unit, kClickBaseUnit, "Selects a chip."),
    HOST_OP(click_on_the_wheel, kClickWheel, "Lays the selected chip on the section around a number."),
    HOST_OP(click_at_double, kClickDouble, "Doubles every chip on the layout."),
    HOST_OP(click_on_black, kClickBlack, "Lays the selected chip on black."),
    HOST_OP(click_at_undo, kClickUndo, "Takes back the last action."),
    {nullptr, nullptr, 0, nullptr},
};

#undef HOST_OP

// The member name by which a type built from a spec tells Python where its instance dict lies;
// without it instances would have no dict there.
PyMemberDef host_members[] = {
    {"__dictoffset__", Py_T_PYSSIZET, offsetof(Host, dict), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

char host_doc[] = "The simulated host's operations asked every spin; set up by SimHost.";

// PyType_GenericNew gives zeroed memory, so the tables field is null until _setup, which is the
// state table_named tests for.
PyType_Slot host_slots[] = {
    {Py_tp_doc, host_doc},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(host_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(host_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(host_clear)},
    {Py_tp_methods, host_methods},
    {Py_tp_members, host_members},
    {0, nullptr},
};

}  // namespace

// A type that can be collected must supply a traverse function; the host needs it because its dict
// and tables can lead back to it.
PyType_Spec host_spec = {"simhost._table.Host", sizeof(Host), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, host_slots};

}  // namespace simtable
