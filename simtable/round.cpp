// The table's round and its clock: settling and opening the rounds that
// are due, and the waits for a window or a result.
#include "table.hpp"

namespace simtable {
namespace {

// Waits for `moment`, known to be ahead of the clock.
void wait_for(Table* t, double moment) {
    if (t->virtual_clock) {
        t->virtual_clock->now = moment;
        return;
    }
    Ref m = capi::real(moment);
    capi::call_method(t->clock, names.wait_until, {m.get()});
}

Ref covered_tuple(Table* t) {
    Ref out = Ref::steal(PyTuple_New(t->covered));
    for (int k = 0; k < t->covered; ++k) PyTuple_SET_ITEM(out.get(), k, PyLong_FromLong(t->order[k]));
    for (int k = 0; k < t->covered; ++k)
        if (!PyTuple_GET_ITEM(out.get(), k)) capi::raise();
    return out;
}

void settle(Table* t) {
    Ref result;
    if (PyList_GET_SIZE(t->scripted) > 0) {
        result = Ref::borrow(PyList_GET_ITEM(t->scripted, 0));
        if (PyList_SetSlice(t->scripted, 0, 1, nullptr) < 0) capi::raise();
    } else {
        // randrange(37) as the generator makes it (6 bits, redrawn above 36),
        // without its argument checks on every spin.
        static PyObject* six = nullptr;
        if (!six) six = PyLong_FromLong(6);  // small ints are immortal
        if (!six) capi::raise();
        static PyObject* pockets = nullptr;
        if (!pockets) pockets = PyLong_FromLong(kPockets);
        if (!pockets) capi::raise();
        do {
            result = capi::call(t->getrandbits, {six});
        } while (capi::compare(result.get(), pockets, Py_GE));
    }
    set_ref(t->result, result.get());
    set_ref(t->last, result.get());
    t->open_until = kNever;
    // The books hold machine integers: a result that is none is refused here.
    const long long pocket = as_whole(result.get());
    Books* books = reinterpret_cast<Books*>(t->ledger);
    if (t->covered || t->black) {
        const long long numbers = on_numbers(t);
        const bool on_wheel = pocket >= 0 && pocket < kPockets;
        long long returned = on_wheel && t->holds[pocket] ? 36 * t->on[pocket] : 0;  // 35 to 1 and the stake back
        if (on_wheel && t->is_black[pocket]) returned += 2 * t->black;
        t->bankroll += returned;
        Ref covered = covered_tuple(t);
        book(books, pocket, numbers + t->black, returned, t->bankroll, covered.get(), numbers);
    } else {
        Columns& c = *books->columns;
        c.results.push_back(pocket);
        c.balances.push_back(t->bankroll);
    }
    if (t->on_event != Py_None) {
        Ref row = Ref::steal(PyObject_GetItem(t->ledger, whole(-1).get()));
        capi::call_kw(t->on_event, {names.result}, {{names.round, row.get()}});
    }
}

}  // namespace

void start_round(Table* t, double at) {
    const long long number = t->number + 1;
    if (t->max_spins != Py_None) {
        bool over;
        if (PyLong_CheckExact(t->max_spins)) {
            int overflow = 0;
            const long long most = PyLong_AsLongLongAndOverflow(t->max_spins, &overflow);
            if (most == -1 && PyErr_Occurred()) capi::raise();
            over = overflow < 0 || (overflow == 0 && number > most);
        } else {
            over = capi::compare(whole(number).get(), t->max_spins, Py_GT);
        }
        if (over) {
            Ref text = Ref::steal(PyUnicode_FromFormat("the table closed after %S spins", t->max_spins));
            PyErr_SetObject(t->table_closed, text.get());
            capi::raise();
        }
    }
    t->number = number;
    t->open_at = at;
    t->close_at = at + t->window;
    t->result_at = t->close_at + t->spin;
    t->next_open = t->result_at + t->pause;
    Py_CLEAR(t->result);
    for (int k = 0; k < t->covered; ++k) {
        const int p = t->order[k];
        t->holds[p] = false;
        t->on[p] = 0;
    }
    t->covered = 0;
    t->black = 0;
    t->actions->clear();
    t->open_until = t->close_at;
}

// Brings the table up to the clock: settles and opens rounds that are due.
double sync(Table* t) {
    const double now = now_of(t);
    while (true) {
        if (!t->result) {
            if (now < t->result_at) return now;
            settle(t);
        } else if (now < t->next_open) {
            return now;
        } else {
            start_round(t, t->next_open);
        }
    }
}

bool is_open(Table* t) {
    double now = now_of(t);
    if (t->open_at <= now && now < t->open_until) return true;  // nothing is due before the window closes
    now = sync(t);
    return t->open_at <= now && now < t->open_until;
}

// Waits for a window to be open (a round opens where the last one's pause ends).
void wait_open(Table* t) {
    while (true) {
        double now = now_of(t);
        if (now < t->open_until) return;
        if (Clock* clock = t->virtual_clock) {
            // The steps of the loop below in one go, each wait a jump of the
            // clock's hand: the ball lands, then the next round opens where
            // the pause ends.
            if (!t->result) {
                if (now < t->result_at) clock->now = t->result_at;
                settle(t);
                now = clock->now;
            }
            if (now < t->next_open) clock->now = t->next_open;
            start_round(t, t->next_open);
        } else if (!t->result) {
            if (now >= t->result_at)
                settle(t);
            else
                wait_for(t, t->result_at);
        } else if (now >= t->next_open) {
            start_round(t, t->next_open);
        } else {
            wait_for(t, t->next_open);
        }
    }
}

void wait_closed(Table* t) {
    if (!(now_of(t) < t->open_until)) {
        const double now = sync(t);
        if (t->result || now >= t->close_at) return;
    }
    // Open, so nothing is due before it closes.
    wait_for(t, t->close_at);
    if (t->result_at <= t->close_at) sync(t);  // a table whose ball lands as betting closes
}

PyObject* last_result(Table* t) {
    if (now_of(t) < t->open_until) return t->last;  // open, so nothing is due before it closes
    const double now = sync(t);
    if (!t->result && now >= t->close_at) {
        // The ball is still spinning: the reading comes when it lands.
        wait_for(t, t->result_at);
        sync(t);
    }
    return t->last;
}

}  // namespace simtable
