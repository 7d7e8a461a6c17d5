// The table as Python sees it: its life as an object, its set-up and its
// methods.
#include "table.hpp"

#include <cstring>
#include <new>

namespace simtable {
namespace {

// Every strong reference the table holds, for traverse and clear.
#define TABLE_REFS(X)                                                                                   \
    X(clock) X(getrandbits) X(scripted) X(max_spins) X(on_event) X(ledger) X(refused) X(chip_cents)   \
    X(chips) X(neighbours) X(to_cents) X(to_amount) X(table_closed) X(chip_values) X(limits) X(memo)   \
    X(last) X(section_length) X(result) X(dict)

// Wraps the Table struct as a Python type: its creation and release, its one-time set-up, and
// methods that pass calls on to the shared round and chip functions. A new object has no open
// window and is not ready; _setup checks and stores everything, then opens the first round at the
// clock's time. The other methods go through on_table, which asks ready_table for the table before
// doing anything. The properties read fields directly, so they neither wait nor bring the round up
// to date. TABLE_REFS lists the owned references once, and both traverse and clear expand it.
PyObject* table_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    // tp_alloc zeroes the memory, so every reference starts null and the object can be released at
    // any point from here on.
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    Table* t = reinterpret_cast<Table*>(self);
    // The slot is noexcept, so a thrown bad_alloc would end the process; the nothrow form gives
    // null, which becomes a MemoryError.
    t->actions = new (std::nothrow) std::vector<Action>();
    if (!t->actions) {
        // This runs table_dealloc on the half-built object, which works because deleting a null
        // actions pointer does nothing.
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    // Makes every test of the form now < open_until fail before set-up; the zero left by tp_alloc
    // would pass it for a clock reading below zero.
    t->open_until = kNever;
    return self;
}

// A field that owns a reference must be in TABLE_REFS, or cycles through it are never collected.
// virtual_clock is left out because it points to the same object as clock and owns nothing;
// visiting it would count one reference twice.
int table_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Table* t = reinterpret_cast<Table*>(self);
#define VISIT(f) Py_VISIT(t->f);
    TABLE_REFS(VISIT)
#undef VISIT
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// Besides dropping the references, this nulls virtual_clock, which would otherwise point to a
// clock the table no longer holds.
int table_clear(PyObject* self) noexcept {
    Table* t = reinterpret_cast<Table*>(self);
#define CLEAR(f) Py_CLEAR(t->f);
    TABLE_REFS(CLEAR)
#undef CLEAR
    t->virtual_clock = nullptr;
    // The round code uses these objects without testing for null, so a cleared table must not
    // count as set up.
    t->ready = false;
    return 0;
}

void table_dealloc(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    table_clear(self);
    Table* t = reinterpret_cast<Table*>(self);
    // The action stack is no Python object, so table_clear leaves it alone and it is freed only
    // here.
    delete t->actions;
    t->actions = nullptr;
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);  // a heap type: each instance holds it
}

// The methods are noexcept, so C++ exceptions must stop here: guarded wraps both the ready check
// and the body, and the body's result becomes the method's.
template <class F>
PyObject* on_table(PyObject* self, F&& f) noexcept {
    return capi::guarded([&] { return f(ready_table(self)); });
}

// The facts SimTable sets the table up with, passed by name.
constexpr capi::Signature<24> kSetup{
    "_setup", 24,
    {"clock", "getrandbits", "scripted", "max_spins", "on_event", "ledger", "refused", "chip_cents", "chips",
     "max_number", "window", "spin", "pause", "bankroll", "black", "neighbours", "to_cents", "to_amount",
     "table_closed", "virtual", "chip_values", "limits", "memo", "doubles"}};

// Works in three stages: check the types, read every number into locals, then store. Keep calls
// that can fail on a bad argument ahead of the first set_ref.
PyObject* table_setup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::guarded([&] {
        PyObject* a[kSetup.params.size()];
        capi::bind_args(kSetup, args, nargs, kwnames, a);
        PyObject* const clock = a[param(kSetup, "clock")];
        PyObject* const scripted = a[param(kSetup, "scripted")];
        PyObject* const ledger = a[param(kSetup, "ledger")];
        PyObject* const chip_cents = a[param(kSetup, "chip_cents")];
        PyObject* const chip_values = a[param(kSetup, "chip_values")];
        PyObject* const limits = a[param(kSetup, "limits")];
        PyObject* const memo = a[param(kSetup, "memo")];
        Table* t = reinterpret_cast<Table*>(self);
        // ready is set near the end, so a call refused for a bad argument can be repeated with a
        // good one.
        if (t->ready) capi::raise(PyExc_RuntimeError, "the table is set up once");
        // settle reads this list with unchecked macros and cuts the used result off its front,
        // hence an exact list.
        if (!PyList_CheckExact(scripted)) capi::raise(PyExc_TypeError, "the scripted results are a list");
        if (!PyDict_Check(chip_cents)) capi::raise(PyExc_TypeError, "the chip values are a dict");
        if (!PyTuple_CheckExact(chip_values) || !PyTuple_CheckExact(limits))
            capi::raise(PyExc_TypeError, "the chips and limits are tuples");
        if (!PyDict_Check(memo)) capi::raise(PyExc_TypeError, "the memo is a dict");
        // Every number read before anything is kept: a bad one leaves the table as it was.
        const bool doubles = capi::truth(a[param(kSetup, "doubles")]);
        const long long max_number = as_whole(a[param(kSetup, "max_number")]);
        const double window = as_double(a[param(kSetup, "window")]);
        const double spin = as_double(a[param(kSetup, "spin")]);
        const double pause = as_double(a[param(kSetup, "pause")]);
        const long long bankroll = as_whole(a[param(kSetup, "bankroll")]);
        bool is_black[kPockets];
        // Each pocket is tested once here, so settle can look up a result's colour by index. A
        // local array takes the answers because a test can raise part way through.
        for (int p = 0; p < kPockets; ++p) is_black[p] = capi::contains(a[param(kSetup, "black")], whole(p).get());
        // settle casts the ledger to Books with no check of its own.
        if (!PyObject_TypeCheck(ledger, BooksType)) capi::raise(PyExc_TypeError, "the ledger is the table's Books");
        // Both are needed: the flag and a clock of the compiled type. With them a wait just sets
        // the clock's hand; otherwise waits call the clock's wait_until method.
        const bool is_virtual = capi::truth(a[param(kSetup, "virtual")]) && PyObject_TypeCheck(clock, ClockType);
        set_ref(t->clock, clock);
        // An unowned pointer to the object that t->clock keeps alive, so the two must change
        // together.
        t->virtual_clock = is_virtual ? reinterpret_cast<Clock*>(clock) : nullptr;
        set_ref(t->getrandbits, a[param(kSetup, "getrandbits")]);
        set_ref(t->scripted, scripted);
        set_ref(t->max_spins, a[param(kSetup, "max_spins")]);
        set_ref(t->on_event, a[param(kSetup, "on_event")]);
        set_ref(t->ledger, ledger);
        set_ref(t->refused, a[param(kSetup, "refused")]);
        set_ref(t->chip_cents, chip_cents);
        set_ref(t->chips, a[param(kSetup, "chips")]);
        set_ref(t->neighbours, a[param(kSetup, "neighbours")]);
        set_ref(t->to_cents, a[param(kSetup, "to_cents")]);
        set_ref(t->to_amount, a[param(kSetup, "to_amount")]);
        set_ref(t->table_closed, a[param(kSetup, "table_closed")]);
        set_ref(t->chip_values, chip_values);
        set_ref(t->limits, limits);
        set_ref(t->memo, memo);
        t->doubles = doubles;
        // Before the first ball lands, the newest result reads as None and not as a null pointer.
        set_ref(t->last, Py_None);
        // A length set through the property before _setup is kept; otherwise a click covers one
        // pocket.
        if (!t->section_length) t->section_length = PyLong_FromLong(1);
        if (!t->section_length) capi::raise();
        t->max_number = max_number;
        t->window = window;
        t->spin = spin;
        t->pause = pause;
        t->bankroll = bankroll;
        std::memcpy(t->is_black, is_black, sizeof is_black);
        t->number = 0;
        t->cached_length = 0;
        t->ready = true;
        // start_round adds one to number, so the first round is 1. Opened at 0 with window 20,
        // spin 10 and pause 5, it closes at 20, its ball lands at 30 and the next round opens at
        // 35.
        start_round(t, now_of(t));
        return capi::none();
    });
}

// Returns the clock reading the rounds were brought up to, not a fresh one.
PyObject* table_sync(PyObject* self, PyObject*) noexcept {
    return on_table(self, [](Table* t) { return capi::real(sync(t)); });
}
// Not a pure query: outside an open window it first settles and opens the rounds that are due,
// which can call on_event or raise when the table closes.
PyObject* table_is_open(PyObject* self, PyObject*) noexcept {
    return on_table(self, [](Table* t) { return capi::boolean(is_open(t)); });
}
// There is no false answer; a table that has run out of spins raises from start_round.
PyObject* table_wait_open(PyObject* self, PyObject*) noexcept {
    return on_table(self, [](Table* t) {
        wait_open(t);
        return capi::boolean(true);
    });
}
PyObject* table_wait_closed(PyObject* self, PyObject*) noexcept {
    return on_table(self, [](Table* t) {
        wait_closed(t);
        return capi::boolean(true);
    });
}
// last_result does the waiting and settling, so it must run before last_of.
PyObject* table_last_result(PyObject* self, PyObject*) noexcept {
    return on_table(self, [](Table* t) {
        last_result(t);
        return last_of(t);
    });
}
PyObject* table_select_chip(PyObject* self, PyObject* value) noexcept {
    return on_table(self, [&](Table* t) { return capi::boolean(select_chip(t, value)); });
}
PyObject* table_click_wheel(PyObject* self, PyObject* number) noexcept {
    return on_table(self, [&](Table* t) { return capi::boolean(click_wheel(t, number)); });
}
PyObject* table_click_black(PyObject* self, PyObject*) noexcept {
    return on_table(self, [](Table* t) { return capi::boolean(click_black(t)); });
}
PyObject* table_double(PyObject* self, PyObject*) noexcept {
    return on_table(self, [](Table* t) { return capi::boolean(double_stakes(t)); });
}
PyObject* table_undo(PyObject* self, PyObject*) noexcept {
    return on_table(self, [](Table* t) { return capi::boolean(undo(t)); });
}

// The round in play as plain values: (number, open_at, close_at, result_at,
// next_open, {pocket: cents} in the order laid, cents on black, undo stack,
// result or None); the undo stack holds (pockets, cents), ((), cents) for
// black, None for a double.
PyObject* table_round(PyObject* self, PyObject*) noexcept {
    // Does not sync first, so it shows the round as the last call left it, even if the clock has
    // since passed its end.
    return on_table(self, [](Table* t) {
        // A dict keeps insertion order, so walking t->order is what gives the pockets in the order
        // laid.
        Ref on = Ref::steal(PyDict_New());
        for (int k = 0; k < t->covered; ++k) {
            const int p = t->order[k];
            if (PyDict_SetItem(on.get(), whole(p).get(), whole(t->on[p]).get()) < 0) capi::raise();
        }
        // Built afresh, oldest action first, so changing the returned list does not touch the
        // table's undo stack.
        Ref stack = capi::new_list();
        for (const Action& a : *t->actions) {
            if (a.kind == Action::dbl) {
                capi::append(stack, Py_None);
                continue;
            }
            Ref pockets = Ref::steal(PyTuple_New(a.pockets.n));
            // PyTuple_SET_ITEM takes over the reference, hence release(); without it the number
            // would be dropped twice.
            for (int k = 0; k < a.pockets.n; ++k)
                PyTuple_SET_ITEM(pockets.get(), k, whole(a.pockets.pocket[k]).release());
            Ref entry = Ref::steal(PyTuple_Pack(2, pockets.get(), whole(a.cents).get()));
            capi::append(stack, entry);
        }
        // The O format takes its own references, so the local Refs can let go of theirs on return.
        return Ref::steal(Py_BuildValue("(LddddOLOO)", t->number, t->open_at, t->close_at, t->result_at,
                                        t->next_open, on.get(), t->black, stack.get(),
                                        t->result ? t->result : Py_None));
    });
}

PyMethodDef table_methods[] = {
    {"_setup", capi::as_cfunction(table_setup), capi::kFastcall, "Sets the table up, once, and opens its first round."},
    {"sync", table_sync, METH_NOARGS, "Brings the table up to the clock: settles and opens rounds that are due."},
    {"is_open", table_is_open, METH_NOARGS, "Whether betting is open now."},
    {"wait_open", table_wait_open, METH_NOARGS, "Waits for a window to be open."},
    {"wait_closed", table_wait_closed, METH_NOARGS, "Waits for betting to close."},
    {"last_result", table_last_result, METH_NOARGS, "The newest result, waiting for a ball in flight."},
    {"select_chip", table_select_chip, METH_O, "Selects the chip of `value`; False when the table lacks it."},
    {"click_wheel", table_click_wheel, METH_O, "Lays the chip on the section around `number`."},
    {"click_black", table_click_black, METH_NOARGS, "Lays the chip on black."},
    {"double", table_double, METH_NOARGS, "Doubles every chip on the layout."},
    {"undo", table_undo, METH_NOARGS, "Takes back the last action."},
    {"_round", table_round, METH_NOARGS, "The round in play as plain values."},
    {nullptr, nullptr, 0, nullptr},
};

// Holds the close time while the window is current and drops to -inf when the round is settled.
// Reading it does not settle a round that is due.
PyObject* table_get_open_until(PyObject* self, void*) noexcept {
    return PyFloat_FromDouble(reinterpret_cast<Table*>(self)->open_until);
}
// last is null before _setup and after a clear, and both read as None.
PyObject* table_get_last(PyObject* self, void*) noexcept {
    Table* t = reinterpret_cast<Table*>(self);
    return Py_NewRef(t->last ? t->last : Py_None);
}
PyObject* table_get_bankroll(PyObject* self, void*) noexcept {
    return PyLong_FromLongLong(reinterpret_cast<Table*>(self)->bankroll);
}
PyObject* table_get_selected(PyObject* self, void*) noexcept {
    Table* t = reinterpret_cast<Table*>(self);
    // A separate flag marks the selection, so a stored value of 0 is not mistaken for no chip.
    if (!t->has_selected) Py_RETURN_NONE;
    return PyLong_FromLongLong(t->selected);
}
PyObject* table_get_section_length(PyObject* self, void*) noexcept {
    Table* t = reinterpret_cast<Table*>(self);
    // Gives the default of one pocket while the field is still null, without storing it.
    return t->section_length ? Py_NewRef(t->section_length) : PyLong_FromLong(1);
}
int table_set_section_length(PyObject* self, PyObject* value, void*) noexcept {
    // Python calls the setter with null for a del statement, which has to be refused before the
    // value is stored.
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "the section length cannot be deleted");
        return -1;
    }
    set_ref(reinterpret_cast<Table*>(self)->section_length, value);
    return 0;
}

PyGetSetDef table_getset[] = {
    {"open_until", table_get_open_until, nullptr,
     "When the window of the round in play closes, or -inf once its ball has landed.", nullptr},
    {"last", table_get_last, nullptr, "The newest result, or None.", nullptr},
    {"bankroll", table_get_bankroll, nullptr, "The table's bankroll, cents.", nullptr},
    {"selected", table_get_selected, nullptr, "The selected chip's value in cents, or None.", nullptr},
    {"section_length", table_get_section_length, table_set_section_length, "Pockets a click on the wheel covers.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Lets instances carry attributes in the struct's dict field, which TABLE_REFS lists so that
// cycles through it can be collected.
PyMemberDef table_members[] = {
    {"__dictoffset__", Py_T_PYSSIZET, offsetof(Table, dict), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

char table_doc[] = "The simulated table's round, chips and clock; set up by SimTable.";

PyType_Slot table_slots[] = {
    {Py_tp_doc, table_doc},
    {Py_tp_new, reinterpret_cast<void*>(table_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(table_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(table_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(table_clear)},
    {Py_tp_methods, table_methods},
    {Py_tp_getset, table_getset},
    {Py_tp_members, table_members},
    {0, nullptr},
};

}  // namespace

// The table holds objects supplied by the caller, such as on_event, that may refer back to it, so
// it has to take part in garbage collection.
PyType_Spec table_spec = {"simhost._table.Table", sizeof(Table), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, table_slots};

}  // namespace simtable
