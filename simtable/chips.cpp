// The table's chips: the selected chip laid on a section or on black,
// doubled and taken back, each refusal counted and told.
#include "table.hpp"

#include <cstring>

namespace simtable {
namespace {

// Returns false so that callers can refuse and leave in one statement. The count is stored before
// on_event is called, so it stands even if that call raises.
bool reject(Table* t, PyObject* action, PyObject* reason) {
    Ref key = Ref::steal(PyTuple_Pack(2, action, reason));
    // Uses the general item protocol, so a mapping that supplies a default for missing keys works;
    // with a plain dict, the first refusal of a kind would raise KeyError.
    Ref count = Ref::steal(PyObject_GetItem(t->refused, key.get()));
    Ref more = capi::add(count, whole(1));
    if (PyObject_SetItem(t->refused, key.get(), more.get()) < 0) capi::raise();
    if (t->on_event != Py_None)
        capi::call_kw(t->on_event, {names.rejected}, {{names.action, action}, {names.reason, reason}});
    return false;
}

bool open_now(Table* t) {
    const double now = now_of(t);
    // The stored window is tried first and is half-open: at open_until itself it no longer
    // applies, and is_open decides.
    return (t->open_at <= now && now < t->open_until) || is_open(t);
}

// Lays the selected chip on each of `pockets`, or on black when there are none.
bool lay(Table* t, PyObject* action, const Section* pockets) {
    // Every check comes before the first change, so a refused click leaves stakes and bankroll
    // alone. The order of the checks decides which reason is told when several apply.
    if (!open_now(t)) return reject(t, action, names.closed);
    if (!t->has_selected) return reject(t, action, names.no_chip);
    const long long cents = t->selected;
    // The chip is paid once per pocket: 100 cents on a section of five cost 500, on black 100. A
    // cost equal to the bankroll is accepted.
    const long long cost = pockets ? cents * pockets->n : cents;
    if (cost > t->bankroll) return reject(t, action, names.balance);
    if (pockets) {
        // The highest stake a pocket may already hold. With a maximum of 1000 and a chip of 300 it
        // is 700: a pocket at 700 goes to exactly 1000, one at 701 refuses the whole click.
        const long long limit = t->max_number - cents;
        for (int k = 0; k < pockets->n; ++k)  // a click's pockets are distinct
            if (t->on[static_cast<int>(pockets->pocket[k])] > limit) return reject(t, action, names.maximum);
        for (int k = 0; k < pockets->n; ++k) {
            const int p = pockets->pocket[k];
            // holds tells whether a pocket is already listed in order, whose first covered entries
            // are the pockets with chips, in the order they were first laid. Without the test a
            // second click would list a pocket twice, and doubling would then hit it twice.
            if (!t->holds[p]) {
                t->holds[p] = true;
                t->order[t->covered++] = static_cast<signed char>(p);
            }
            t->on[p] += cents;
        }
        // Keeps the chip and the pockets as they were laid, so undo does not depend on the chip
        // selected or the section length at that later time.
        t->actions->push_back(Action{Action::click, cents, *pockets});
    } else {
        t->black += cents;
        t->actions->push_back(Action{Action::black, cents, Section{}});
    }
    t->bankroll -= cost;
    return true;
}

// The pockets of a click on `number` (any object int() takes), at the table's section length.
Section section_of(Table* t, PyObject* number) {
    Ref n = capi::to_int(number);
    int overflow = 0;
    // A number too large for long long sets overflow without raising, and goes on to the
    // neighbours call below. A plain -1 is a valid conversion, so it counts as failure only with
    // an error pending.
    const long long centre = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
    if (centre == -1 && PyErr_Occurred()) capi::raise();
    // -1 marks a length that cannot be used for the cache: not an exact int, or too large for a
    // long. That is no error here, as neighbours receives the original object.
    long length = -1;
    if (PyLong_CheckExact(t->section_length)) {
        length = PyLong_AsLong(t->section_length);
        if (length == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            length = -1;
        }
    }
    // Also guards the array access below: centre indexes cached and sections only once it is known
    // to be in range.
    const bool known = overflow == 0 && centre >= 0 && centre < kPockets && length >= 1 && length <= kPockets;
    if (known && length == t->cached_length && t->cached[centre]) return t->sections[centre];
    // The wheel's own rule, asked once per centre and length (and every time
    // for what it refuses, with its own words).
    Ref pockets = capi::call(t->neighbours, {n.get(), t->section_length});
    Ref fast = Ref::steal(PySequence_Fast(pockets.get(), "the wheel's section is a sequence"));
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(fast.get());
    // Bounds the writes into s.pocket; the check on p does the same for later indexing of on and
    // holds.
    if (size < 1 || size > kPockets) capi::raise(PyExc_ValueError, "a section of 1 to 37 pockets is needed");
    Section s;
    s.n = static_cast<int>(size);
    for (Py_ssize_t k = 0; k < size; ++k) {
        const long long p = as_whole(PySequence_Fast_GET_ITEM(fast.get(), k));
        if (p < 0 || p >= kPockets) capi::raise(PyExc_ValueError, "a pocket of the wheel is 0 to 36");
        s.pocket[k] = static_cast<signed char>(p);
    }
    // Stored only after every pocket has passed. The cache serves one length at a time, so a new
    // length clears all flags; old sections may stay, as they are read only where their flag is
    // set.
    if (known) {
        if (length != t->cached_length) {
            std::memset(t->cached, 0, sizeof t->cached);
            t->cached_length = length;
        }
        t->sections[centre] = s;
        t->cached[centre] = true;
    }
    return s;
}

long long staked(Table* t) { return on_numbers(t) + t->black; }

}  // namespace

bool select_chip(Table* t, PyObject* value) {
    PyObject* cents = PyDict_GetItemWithError(t->chip_cents, value);  // the table's own chip values, as it shows them
    if (!cents) {
        if (PyErr_Occurred()) capi::raise();
        Ref asked = capi::call(t->to_cents, {value});
        if (!capi::contains(t->chips, asked.get())) {
            // Drops the earlier selection too, so the next click is refused for want of a chip
            // instead of laying the previous one.
            t->has_selected = false;
            Ref shown = capi::call(t->to_amount, {asked.get()});
            Ref reason = Ref::steal(PyUnicode_FromFormat("no %S chip at this table", shown.get()));
            return reject(t, names.chip, reason.get());
        }
        t->selected = as_whole(asked.get());
        t->has_selected = true;
        return true;
    }
    t->selected = as_whole(cents);
    t->has_selected = true;
    return true;
}

bool click_wheel(Table* t, PyObject* number) {
    // Worked out before lay checks anything, so a number that cannot be converted raises even
    // while the table is closed.
    const Section s = section_of(t, number);
    return lay(t, names.wheel, &s);
}

bool click_black(Table* t) { return lay(t, names.black, nullptr); }

bool double_stakes(Table* t) {
    if (!is_open(t)) return reject(t, names.dbl, names.closed);
    // Doubling costs as much as already lies on the table: five pockets at 100 and 200 on black
    // need another 700. It is taken before the stakes change.
    const long long cost = staked(t);
    if (cost > t->bankroll) return reject(t, names.dbl, names.balance);
    for (int k = 0; k < t->covered; ++k)
        if (2 * t->on[static_cast<int>(t->order[k])] > t->max_number) return reject(t, names.dbl, names.maximum);
    for (int k = 0; k < t->covered; ++k) t->on[static_cast<int>(t->order[k])] *= 2;
    t->black *= 2;
    t->actions->push_back(Action{Action::dbl, 0, Section{}});
    t->bankroll -= cost;
    return true;
}

bool undo(Table* t) {
    if (!open_now(t)) return reject(t, names.undo, names.closed);
    if (t->actions->empty()) return reject(t, names.undo, names.nothing);
    const Action last = t->actions->back();
    t->actions->pop_back();
    // The refund is read after the halving, when the stakes equal what the doubling cost: 1400
    // becomes 700, and 700 goes back.
    if (last.kind == Action::dbl) {
        // Every pocket's chips were doubled together: halving is exact.
        for (int k = 0; k < t->covered; ++k) t->on[static_cast<int>(t->order[k])] /= 2;
        t->black /= 2;
        t->bankroll += staked(t);
        return true;
    }
    if (last.kind == Action::black) {
        t->black -= last.cents;
        t->bankroll += last.cents;
        return true;
    }
    for (int k = 0; k < last.pockets.n; ++k) {
        const int p = last.pockets.pocket[k];
        t->on[p] -= last.cents;
        if (!t->on[p]) {
            // No chips left there: the pocket is no longer covered.
            t->holds[p] = false;
            // The search has no end test: it relies on each pocket with holds set being listed in
            // order. The move then closes the gap and keeps the sequence: {5, 8, 12} without 8
            // becomes {5, 12}.
            int j = 0;
            while (t->order[j] != p) ++j;
            std::memmove(t->order + j, t->order + j + 1, static_cast<std::size_t>(t->covered - j - 1));
            --t->covered;
        }
    }
    t->bankroll += last.cents * last.pockets.n;
    return true;
}

}  // namespace simtable
