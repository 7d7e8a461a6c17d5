// simhost._table: the simulated table's per-spin work and the host
// operations the strategy asks every spin, compiled.
//
// A session asks the host some nine questions a spin; answered in Python,
// those calls cost several times the strategy's own work. Here the table's
// round, chips and clock live in C, and the host's hot operations are C
// methods. What is asked once a session (the chip plans worked out, the
// wheel's sections, the wording of a chip the table lacks) is still asked of
// the Python that owns it, once, and kept.
#include "capi/module.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace simtable {
namespace {

using capi::Ref;

constexpr int kPockets = 37;

double as_double(PyObject* o) {
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) capi::raise();
    return v;
}

long long as_whole(PyObject* o) {
    const long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) capi::raise();
    return v;
}

Ref whole(long long v) { return Ref::steal(PyLong_FromLongLong(v)); }

// Names made once for the process (interned, so never freed).
struct Names {
    PyObject* now;
    PyObject* wait_until;
    PyObject* result;
    PyObject* rejected;
    PyObject* round;
    PyObject* action;
    PyObject* reason;
    PyObject* wheel;
    PyObject* black;
    PyObject* chip;
    PyObject* dbl;
    PyObject* undo;
    PyObject* closed;
    PyObject* no_chip;
    PyObject* balance;
    PyObject* maximum;
    PyObject* nothing;
    PyObject* old_way;
    PyObject* known_double;
    PyObject* known_combination;
};
Names names;

// --- The virtual clock ---------------------------------------------------------

struct Clock {
    PyObject_HEAD
    double now;
};

PyTypeObject* ClockType = nullptr;  // kept for the process

int clock_init(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return capi::entry([&] {
        static const capi::Signature<1> sig{"VirtualClock", 0, {"start"}};
        const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
        std::vector<PyObject*> argv;
        for (Py_ssize_t k = 0; k < nargs; ++k) argv.push_back(PyTuple_GET_ITEM(args, k));
        Ref kwnames;
        if (kwargs && PyDict_GET_SIZE(kwargs)) {
            kwnames = Ref::steal(PyTuple_New(PyDict_GET_SIZE(kwargs)));
            Py_ssize_t pos = 0, k = 0;
            PyObject *key, *value;
            while (PyDict_Next(kwargs, &pos, &key, &value)) {
                PyTuple_SET_ITEM(kwnames.get(), k++, Py_NewRef(key));
                argv.push_back(value);
            }
        }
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
        if (PyFloat_CheckExact(seconds) || PyLong_CheckExact(seconds)) {
            const double s = as_double(seconds);
            if (s < 0) capi::raise(PyExc_ValueError, "sleep length must be non-negative");
            c->now += s;
        } else {
            // Anything else with the interpreter's own comparison and sum.
            Ref zero = whole(0);
            if (capi::compare(seconds, zero.get(), Py_LT)) capi::raise(PyExc_ValueError, "sleep length must be non-negative");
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

PyMemberDef clock_members[] = {
    {"now", Py_T_DOUBLE, offsetof(Clock, now), 0, "The clock's reading, seconds."},
    {nullptr, 0, 0, 0, nullptr},
};

// --- The chip plans of a session -------------------------------------------------

struct Plans {
    PyObject_HEAD
    long long bets;        // spins a plan was made for
    long long shorts;      // short plans of spins before the newest
    bool has_example;
    long long example[2];  // (asked, made) of the first short plan
    bool has_spin;
    long long spin;
    bool has_plan;
    long long plan[2];     // (asked, made) of the newest spin's plan
};

PyTypeObject* PlansType = nullptr;  // kept for the process

void plans_add(Plans* b, long long spin, long long asked, long long made) {
    if (!b->has_spin || spin != b->spin) {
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

PyObject* plans_plan(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::guarded([&] {
        static const capi::Signature<3> sig{"plan", 3, {"spin", "asked", "made"}};
        PyObject* argv[3];
        capi::bind_args(sig, args, nargs, kwnames, argv);
        plans_add(reinterpret_cast<Plans*>(self), as_whole(argv[0]), as_whole(argv[1]), as_whole(argv[2]));
        return capi::none();
    });
}

PyObject* plans_settled(PyObject* self, PyObject* spins) noexcept {
    return capi::guarded([&] {
        // Bets on the first `spins` spins: a bet laid on a spin never dealt is not among them.
        Plans* b = reinterpret_cast<Plans*>(self);
        const long long n = as_whole(spins);
        return whole(b->bets - (b->has_spin && b->spin > n ? 1 : 0));
    });
}

PyObject* plans_bets(PyObject* self, void*) noexcept { return PyLong_FromLongLong(reinterpret_cast<Plans*>(self)->bets); }

PyObject* plans_short(PyObject* self, void*) noexcept {
    Plans* b = reinterpret_cast<Plans*>(self);
    return PyLong_FromLongLong(b->shorts + (b->has_plan && b->plan[0] != b->plan[1] ? 1 : 0));
}

PyObject* plans_example(PyObject* self, void*) noexcept {
    Plans* b = reinterpret_cast<Plans*>(self);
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

// --- The books ---------------------------------------------------------------------

// One compact row per settled spin: every spin keeps its result and the
// bankroll after it; only a spin that held chips adds a row of its amounts
// and the pockets it covered (an index into the few distinct sets seen).
struct Columns {
    std::vector<long long> results, balances;
    std::vector<long long> at, staked, returned, on_numbers, covered;  // spins that held chips
};

struct Books {
    PyObject_HEAD
    Columns* columns;
    PyObject* sets;      // distinct covered sets, a list; index 0: nothing covered
    PyObject* index;     // set -> its index
};

PyTypeObject* BooksType = nullptr;  // kept for the process

PyObject* books_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    Books* b = reinterpret_cast<Books*>(self);
    b->columns = new (std::nothrow) Columns();
    b->sets = PyList_New(0);
    b->index = PyDict_New();
    if (!b->columns || !b->sets || !b->index) {
        const bool no_memory = !b->columns;
        Py_DECREF(self);
        return no_memory ? PyErr_NoMemory() : nullptr;
    }
    PyObject* none = PyTuple_New(0);
    if (!none || PyList_Append(b->sets, none) < 0 || PyDict_SetItem(b->index, none, whole(0).get()) < 0) {
        Py_XDECREF(none);
        Py_DECREF(self);
        return nullptr;
    }
    Py_DECREF(none);
    return self;
}

void books_dealloc(PyObject* self) noexcept {
    Books* b = reinterpret_cast<Books*>(self);
    delete b->columns;
    b->columns = nullptr;
    Py_CLEAR(b->sets);
    Py_CLEAR(b->index);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);  // a heap type: each instance holds it
}

void book(Books* b, long long result, long long staked, long long returned, long long balance, PyObject* covered,
          long long number_stake) {
    Columns& c = *b->columns;
    if (staked || returned || number_stake || capi::truth(covered)) {
        PyObject* found = PyDict_GetItemWithError(b->index, covered);
        long long k;
        if (found) {
            k = as_whole(found);
        } else {
            if (PyErr_Occurred()) capi::raise();
            k = PyList_GET_SIZE(b->sets);
            if (PyDict_SetItem(b->index, covered, whole(k).get()) < 0) capi::raise();
            if (PyList_Append(b->sets, covered) < 0) capi::raise();
        }
        c.at.push_back(static_cast<long long>(c.results.size()));
        c.staked.push_back(staked);
        c.returned.push_back(returned);
        c.on_numbers.push_back(number_stake);
        c.covered.push_back(k);
    }
    c.results.push_back(result);
    c.balances.push_back(balance);
}

PyObject* books_append(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::guarded([&] {
        static const capi::Signature<6> sig{
            "append", 6, {"result", "staked", "returned", "balance", "covered", "number_stake"}};
        PyObject* a[6];
        capi::bind_args(sig, args, nargs, kwnames, a);
        const long long result = as_whole(a[0]), staked = as_whole(a[1]), returned = as_whole(a[2]);
        const long long balance = as_whole(a[3]), number_stake = as_whole(a[5]);
        book(reinterpret_cast<Books*>(self), result, staked, returned, balance, a[4], number_stake);
        return capi::none();
    });
}

Py_ssize_t books_len(PyObject* self) noexcept {
    return static_cast<Py_ssize_t>(reinterpret_cast<Books*>(self)->columns->results.size());
}

// Spin i (from 0, in range) as (result, staked, returned, balance, covered, number_stake).
PyObject* books_row(PyObject* self, PyObject* index) noexcept {
    return capi::guarded([&] {
        Books* b = reinterpret_cast<Books*>(self);
        const Columns& c = *b->columns;
        const long long i = as_whole(index);
        if (i < 0 || i >= static_cast<long long>(c.results.size())) capi::raise(PyExc_IndexError, "no such settled spin");
        const auto found = std::lower_bound(c.at.begin(), c.at.end(), i);
        const auto ii = static_cast<std::size_t>(i);
        if (found == c.at.end() || *found != i)
            return Ref::steal(Py_BuildValue("(LiiL()i)", c.results[ii], 0, 0, c.balances[ii], 0));
        const auto k = static_cast<std::size_t>(found - c.at.begin());
        PyObject* covered = PyList_GetItem(b->sets, static_cast<Py_ssize_t>(c.covered[k]));
        if (!covered) capi::raise();
        return Ref::steal(Py_BuildValue("(LLLLOL)", c.results[ii], c.staked[k], c.returned[k], c.balances[ii],
                                        covered, c.on_numbers[k]));
    });
}

PyObject* array_type = nullptr;  // array.array, kept for the process

// Column k (results, balances, at, staked, returned, on_numbers, covered) as a fresh array('q').
PyObject* books_column(PyObject* self, PyObject* which) noexcept {
    return capi::guarded([&] {
        const Columns& c = *reinterpret_cast<Books*>(self)->columns;
        const std::vector<long long>* columns[] = {&c.results, &c.balances, &c.at, &c.staked,
                                                   &c.returned, &c.on_numbers, &c.covered};
        const long long k = as_whole(which);
        if (k < 0 || k >= 7) capi::raise(PyExc_IndexError, "no such column");
        const std::vector<long long>& v = *columns[k];
        static_assert(sizeof(long long) == 8, "the books' columns are 64-bit");
        Ref bytes = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.data()),
                                                         static_cast<Py_ssize_t>(v.size() * sizeof(long long))));
        static PyObject* q = nullptr;
        if (!q) q = capi::intern("q");
        return capi::call(array_type, {q, bytes.get()});
    });
}

PyObject* books_sets(PyObject* self, void*) noexcept {
    return PyList_GetSlice(reinterpret_cast<Books*>(self)->sets, 0, PY_SSIZE_T_MAX);
}

PyMethodDef books_methods[] = {
    {"append", capi::as_cfunction(books_append), capi::kFastcall, "Books one settled spin."},
    {"_row", books_row, METH_O, "Spin i as (result, staked, returned, balance, covered, number_stake)."},
    {"_column", books_column, METH_O, "A column of the books as a fresh array('q')."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef books_getset[] = {
    {"_sets", books_sets, nullptr, "The distinct covered sets (a copy); index 0: nothing covered.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- The table -----------------------------------------------------------------

// The pockets of one click: the wheel's section around a number.
struct Section {
    int n = 0;
    signed char pocket[kPockets] = {};
};

// One action of the round in play, for undo.
struct Action {
    enum Kind : unsigned char { click, black, dbl } kind;
    long long cents;
    Section pockets;
};

struct Table {
    PyObject_HEAD
    PyObject* dict;              // the Python side's attributes
    bool ready;
    // What the table was set up with (strong references).
    PyObject* clock;
    Clock* virtual_clock;        // the clock itself when it is virtual: waits are jumps of its hand
    PyObject* getrandbits;
    PyObject* scripted;          // results dealt first, a list
    PyObject* max_spins;         // None: no limit
    PyObject* on_event;          // None: nobody listens
    PyObject* ledger;            // the books, a Books
    PyObject* refused;
    PyObject* chip_cents;        // the table's chip values (as it shows them) -> cents
    PyObject* chips;             // cents, the kind's own tuple
    PyObject* neighbours;
    PyObject* to_cents;
    PyObject* to_amount;
    PyObject* table_closed;
    PyObject* chip_values;       // the chips as amounts, a tuple
    PyObject* limits;            // (most on one number, most on the layout) as amounts, a tuple
    PyObject* memo;              // the host's answers worked out for this table, by question
    bool doubles;                // a double button: the host plans with doubles
    PyObject* last;              // the newest result
    PyObject* section_length;
    PyObject* result;            // the result of the round in play, or null
    double window, spin, pause;
    long long max_number;
    long long bankroll;
    bool is_black[kPockets];
    bool has_selected;
    long long selected;
    // The round in play.
    long long number;
    double open_at, close_at, result_at, next_open;
    double open_until;           // when its window closes, or -inf once its ball has landed
    int covered;                 // pockets holding chips, in the order first laid
    signed char order[kPockets];
    long long on[kPockets];      // cents per pocket
    bool holds[kPockets];
    long long black;             // cents on black
    std::vector<Action>* actions;
    // Sections of the current length, by centre, worked out once.
    long cached_length;
    bool cached[kPockets];
    Section sections[kPockets];
};

PyTypeObject* TableType = nullptr;  // kept for the process

constexpr double kNever = -std::numeric_limits<double>::infinity();

#define TABLE_REFS(X)                                                                                           \
    X(clock) X(getrandbits) X(scripted) X(max_spins) X(on_event) \
    X(ledger) X(refused) X(chip_cents) X(chips) X(neighbours) X(to_cents) X(to_amount) X(table_closed) X(chip_values) X(limits) X(memo) X(last)     \
    X(section_length) X(result) X(dict)

PyObject* table_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    Table* t = reinterpret_cast<Table*>(self);
    t->actions = new (std::nothrow) std::vector<Action>();
    if (!t->actions) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    t->open_until = kNever;
    return self;
}

int table_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Table* t = reinterpret_cast<Table*>(self);
#define VISIT(f) Py_VISIT(t->f);
    TABLE_REFS(VISIT)
#undef VISIT
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int table_clear(PyObject* self) noexcept {
    Table* t = reinterpret_cast<Table*>(self);
#define CLEAR(f) Py_CLEAR(t->f);
    TABLE_REFS(CLEAR)
#undef CLEAR
    t->virtual_clock = nullptr;
    t->ready = false;
    return 0;
}

void table_dealloc(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    table_clear(self);
    Table* t = reinterpret_cast<Table*>(self);
    delete t->actions;
    t->actions = nullptr;
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);  // a heap type: each instance holds it
}

Table* ready_table(PyObject* self) {
    Table* t = reinterpret_cast<Table*>(self);
    if (!t->ready) capi::raise(PyExc_RuntimeError, "the table is not set up");
    return t;
}

void set_ref(PyObject*& slot, PyObject* value) {
    PyObject* old = slot;
    slot = Py_XNewRef(value);
    Py_XDECREF(old);
}

// --- its clock

double now_of(Table* t) {
    if (t->virtual_clock) return t->virtual_clock->now;
    Ref now = capi::attr(t->clock, names.now);
    return as_double(now.get());
}

// Waits for `moment`, known to be ahead of the clock.
void wait_for(Table* t, double moment) {
    if (t->virtual_clock) {
        t->virtual_clock->now = moment;
        return;
    }
    Ref m = capi::real(moment);
    capi::call_method(t->clock, names.wait_until, {m.get()});
}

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

Ref covered_tuple(Table* t) {
    Ref out = Ref::steal(PyTuple_New(t->covered));
    for (int k = 0; k < t->covered; ++k) PyTuple_SET_ITEM(out.get(), k, PyLong_FromLong(t->order[k]));
    for (int k = 0; k < t->covered; ++k)
        if (!PyTuple_GET_ITEM(out.get(), k)) capi::raise();
    return out;
}

long long on_numbers(Table* t) {
    long long sum = 0;
    for (int k = 0; k < t->covered; ++k) sum += t->on[static_cast<int>(t->order[k])];
    return sum;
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

Ref last_of(Table* t) { return Ref::borrow(t->last ? t->last : Py_None); }

// --- its chips

bool reject(Table* t, PyObject* action, PyObject* reason) {
    Ref key = Ref::steal(PyTuple_Pack(2, action, reason));
    Ref count = Ref::steal(PyObject_GetItem(t->refused, key.get()));
    Ref more = capi::add(count, whole(1));
    if (PyObject_SetItem(t->refused, key.get(), more.get()) < 0) capi::raise();
    if (t->on_event != Py_None)
        capi::call_kw(t->on_event, {names.rejected}, {{names.action, action}, {names.reason, reason}});
    return false;
}

bool select_chip(Table* t, PyObject* value) {
    PyObject* cents = PyDict_GetItemWithError(t->chip_cents, value);  // the table's own chip values, as it shows them
    if (!cents) {
        if (PyErr_Occurred()) capi::raise();
        Ref asked = capi::call(t->to_cents, {value});
        if (!capi::contains(t->chips, asked.get())) {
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

bool open_now(Table* t) {
    const double now = now_of(t);
    return (t->open_at <= now && now < t->open_until) || is_open(t);
}

// Lays the selected chip on each of `pockets`, or on black when there are none.
bool lay(Table* t, PyObject* action, const Section* pockets) {
    if (!open_now(t)) return reject(t, action, names.closed);
    if (!t->has_selected) return reject(t, action, names.no_chip);
    const long long cents = t->selected;
    const long long cost = pockets ? cents * pockets->n : cents;
    if (cost > t->bankroll) return reject(t, action, names.balance);
    if (pockets) {
        const long long limit = t->max_number - cents;
        for (int k = 0; k < pockets->n; ++k)  // a click's pockets are distinct
            if (t->on[static_cast<int>(pockets->pocket[k])] > limit) return reject(t, action, names.maximum);
        for (int k = 0; k < pockets->n; ++k) {
            const int p = pockets->pocket[k];
            if (!t->holds[p]) {
                t->holds[p] = true;
                t->order[t->covered++] = static_cast<signed char>(p);
            }
            t->on[p] += cents;
        }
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
    const long long centre = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
    if (centre == -1 && PyErr_Occurred()) capi::raise();
    long length = -1;
    if (PyLong_CheckExact(t->section_length)) {
        length = PyLong_AsLong(t->section_length);
        if (length == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            length = -1;
        }
    }
    const bool known = overflow == 0 && centre >= 0 && centre < kPockets && length >= 1 && length <= kPockets;
    if (known && length == t->cached_length && t->cached[centre]) return t->sections[centre];
    // The wheel's own rule, asked once per centre and length (and every time
    // for what it refuses, with its own words).
    Ref pockets = capi::call(t->neighbours, {n.get(), t->section_length});
    Ref fast = Ref::steal(PySequence_Fast(pockets.get(), "the wheel's section is a sequence"));
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(fast.get());
    if (size < 1 || size > kPockets) capi::raise(PyExc_ValueError, "a section of 1 to 37 pockets is needed");
    Section s;
    s.n = static_cast<int>(size);
    for (Py_ssize_t k = 0; k < size; ++k) {
        const long long p = as_whole(PySequence_Fast_GET_ITEM(fast.get(), k));
        if (p < 0 || p >= kPockets) capi::raise(PyExc_ValueError, "a pocket of the wheel is 0 to 36");
        s.pocket[k] = static_cast<signed char>(p);
    }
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

bool click_wheel(Table* t, PyObject* number) {
    const Section s = section_of(t, number);
    return lay(t, names.wheel, &s);
}

bool click_black(Table* t) { return lay(t, names.black, nullptr); }

long long staked(Table* t) { return on_numbers(t) + t->black; }

bool double_stakes(Table* t) {
    if (!is_open(t)) return reject(t, names.dbl, names.closed);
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
            int j = 0;
            while (t->order[j] != p) ++j;
            std::memmove(t->order + j, t->order + j + 1, static_cast<std::size_t>(t->covered - j - 1));
            --t->covered;
        }
    }
    t->bankroll += last.cents * last.pockets.n;
    return true;
}

// --- the table's methods, as Python sees them

template <class F>
PyObject* on_table(PyObject* self, F&& f) noexcept {
    return capi::guarded([&] { return f(ready_table(self)); });
}

PyObject* table_setup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return capi::guarded([&] {
        static const capi::Signature<24> sig{
            "_setup", 24,
            {"clock", "getrandbits", "scripted", "max_spins", "on_event", "ledger", "refused", "chip_cents",
             "chips", "max_number", "window", "spin", "pause", "bankroll", "black", "neighbours", "to_cents",
             "to_amount", "table_closed", "virtual", "chip_values", "limits", "memo", "doubles"}};
        PyObject* a[24];
        capi::bind_args(sig, args, nargs, kwnames, a);
        Table* t = reinterpret_cast<Table*>(self);
        if (t->ready) capi::raise(PyExc_RuntimeError, "the table is set up once");
        if (!PyList_CheckExact(a[2])) capi::raise(PyExc_TypeError, "the scripted results are a list");
        if (!PyDict_Check(a[7])) capi::raise(PyExc_TypeError, "the chip values are a dict");
        if (!PyTuple_CheckExact(a[20]) || !PyTuple_CheckExact(a[21])) capi::raise(PyExc_TypeError, "the chips and limits are tuples");
        if (!PyDict_Check(a[22])) capi::raise(PyExc_TypeError, "the memo is a dict");
        const bool doubles = capi::truth(a[23]);
        const long long max_number = as_whole(a[9]);
        const double window = as_double(a[10]), spin = as_double(a[11]), pause = as_double(a[12]);
        const long long bankroll = as_whole(a[13]);
        bool is_black[kPockets];
        for (int p = 0; p < kPockets; ++p) is_black[p] = capi::contains(a[14], whole(p).get());
        if (!PyObject_TypeCheck(a[5], BooksType)) capi::raise(PyExc_TypeError, "the ledger is the table's Books");
        const bool is_virtual = capi::truth(a[19]) && PyObject_TypeCheck(a[0], ClockType);
        set_ref(t->clock, a[0]);
        t->virtual_clock = is_virtual ? reinterpret_cast<Clock*>(a[0]) : nullptr;
        set_ref(t->getrandbits, a[1]);
        set_ref(t->scripted, a[2]);
        set_ref(t->max_spins, a[3]);
        set_ref(t->on_event, a[4]);
        set_ref(t->ledger, a[5]);
        set_ref(t->refused, a[6]);
        set_ref(t->chip_cents, a[7]);
        set_ref(t->chips, a[8]);
        set_ref(t->neighbours, a[15]);
        set_ref(t->to_cents, a[16]);
        set_ref(t->to_amount, a[17]);
        set_ref(t->table_closed, a[18]);
        set_ref(t->chip_values, a[20]);
        set_ref(t->limits, a[21]);
        set_ref(t->memo, a[22]);
        t->doubles = doubles;
        set_ref(t->last, Py_None);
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
        start_round(t, now_of(t));
        return capi::none();
    });
}

PyObject* table_sync(PyObject* self, PyObject*) noexcept {
    return on_table(self, [](Table* t) { return capi::real(sync(t)); });
}
PyObject* table_is_open(PyObject* self, PyObject*) noexcept {
    return on_table(self, [](Table* t) { return capi::boolean(is_open(t)); });
}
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
    return on_table(self, [](Table* t) {
        Ref on = Ref::steal(PyDict_New());
        for (int k = 0; k < t->covered; ++k) {
            const int p = t->order[k];
            if (PyDict_SetItem(on.get(), whole(p).get(), whole(t->on[p]).get()) < 0) capi::raise();
        }
        Ref stack = capi::new_list();
        for (const Action& a : *t->actions) {
            if (a.kind == Action::dbl) {
                capi::append(stack, Py_None);
                continue;
            }
            Ref pockets = Ref::steal(PyTuple_New(a.pockets.n));
            for (int k = 0; k < a.pockets.n; ++k)
                PyTuple_SET_ITEM(pockets.get(), k, whole(a.pockets.pocket[k]).release());
            Ref entry = Ref::steal(PyTuple_Pack(2, pockets.get(), whole(a.cents).get()));
            capi::append(stack, entry);
        }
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

PyObject* table_get_open_until(PyObject* self, void*) noexcept {
    return PyFloat_FromDouble(reinterpret_cast<Table*>(self)->open_until);
}
PyObject* table_get_last(PyObject* self, void*) noexcept {
    Table* t = reinterpret_cast<Table*>(self);
    return Py_NewRef(t->last ? t->last : Py_None);
}
PyObject* table_get_bankroll(PyObject* self, void*) noexcept {
    return PyLong_FromLongLong(reinterpret_cast<Table*>(self)->bankroll);
}
PyObject* table_get_selected(PyObject* self, void*) noexcept {
    Table* t = reinterpret_cast<Table*>(self);
    if (!t->has_selected) Py_RETURN_NONE;
    return PyLong_FromLongLong(t->selected);
}
PyObject* table_get_section_length(PyObject* self, void*) noexcept {
    Table* t = reinterpret_cast<Table*>(self);
    return t->section_length ? Py_NewRef(t->section_length) : PyLong_FromLong(1);
}
int table_set_section_length(PyObject* self, PyObject* value, void*) noexcept {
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

// --- The host's hot operations ------------------------------------------------------

struct Host {
    PyObject_HEAD
    PyObject* dict;
    PyObject* tables;    // the casino's open tables by name (opens one when first asked)
    PyObject* plans;     // the PlanBook
};

PyTypeObject* HostType = nullptr;  // kept for the process

int host_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Host* h = reinterpret_cast<Host*>(self);
    Py_VISIT(h->dict);
    Py_VISIT(h->tables);
    Py_VISIT(h->plans);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int host_clear(PyObject* self) noexcept {
    Host* h = reinterpret_cast<Host*>(self);
    Py_CLEAR(h->dict);
    Py_CLEAR(h->tables);
    Py_CLEAR(h->plans);
    return 0;
}

void host_dealloc(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    host_clear(self);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);  // a heap type: each instance holds it
}

PyObject* host_setup(PyObject* self, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return capi::guarded([&] {
        if (nargs != 2) capi::raise(PyExc_TypeError, "_setup() takes the tables and the plan book");
        if (!PyDict_Check(args[0])) capi::raise(PyExc_TypeError, "the tables are a dict");
        if (!PyObject_TypeCheck(args[1], PlansType)) capi::raise(PyExc_TypeError, "the plans are a PlanBook");
        Host* h = reinterpret_cast<Host*>(self);
        set_ref(h->tables, args[0]);
        set_ref(h->plans, args[1]);
        return capi::none();
    });
}

// The table called `name`, opened when first asked for.
Table* table_named(Host* h, PyObject* name, Ref& keep) {
    if (!h->tables) capi::raise(PyExc_RuntimeError, "the host is not set up");
    PyObject* t = PyDict_GetItemWithError(h->tables, name);
    if (t) {
        keep = Ref::borrow(t);
    } else {
        if (PyErr_Occurred()) capi::raise();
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
        Ref keep;
        Table* t = table_named(h, argv[1], keep);
        return B(h, t, argv);
    });
}

constexpr capi::Signature<2> kCanIBet{"can_I_bet", 2, {"casino", "table"}};
Ref can_I_bet(Host*, Table* t, PyObject* const*) {
    // Asked several times a spin: the usual answer (the window is open,
    // nothing is due) is given from the table's `open_until`, without waiting.
    if (!(now_of(t) < t->open_until)) wait_open(t);
    return capi::boolean(true);
}

constexpr capi::Signature<2> kBetTimeClosed{"bet_time_closed", 2, {"casino", "table"}};
Ref bet_time_closed(Host*, Table* t, PyObject* const*) {
    wait_closed(t);
    return capi::boolean(true);
}

constexpr capi::Signature<3> kResultCheck{"result_check", 2, {"casino", "table", "attempt"}};
Ref result_check(Host*, Table* t, PyObject* const*) {
    last_result(t);
    return last_of(t);
}

constexpr capi::Signature<3> kGetBaseUnits{"get_base_units", 3, {"casino", "table", "currency"}};
Ref get_base_units(Host*, Table* t, PyObject* const*) {
    return Ref::steal(PySequence_List(t->chip_values));
}

constexpr capi::Signature<2> kMaxBets{"max_bets", 2, {"casino", "table"}};
Ref max_bets(Host*, Table* t, PyObject* const*) {
    return Ref::steal(PySequence_List(t->limits));
}

// A memo entry's parts: the tuple the host made, read in place.
std::vector<Ref> parts_of(const Ref& known, Py_ssize_t n) {
    if (!PyTuple_CheckExact(known.get()) || PyTuple_GET_SIZE(known.get()) != n) return capi::unpack(known.get(), n);
    std::vector<Ref> parts;
    parts.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t k = 0; k < n; ++k) parts.push_back(Ref::borrow(PyTuple_GET_ITEM(known.get(), k)));
    return parts;
}

Plans* plans_of(Host* h) { return reinterpret_cast<Plans*>(h->plans); }

constexpr capi::Signature<6> kOptimize{
    "optimize_bet_placement", 6, {"casino", "table", "currency", "n", "bet_amount", "version"}};
Ref optimize_bet_placement(Host* h, Table* t, PyObject* const* a) {
    if (!t->doubles) return Ref::borrow(names.old_way);
    PyObject* table = reinterpret_cast<PyObject*>(t);
    Ref key = Ref::steal(PyTuple_Pack(3, names.dbl, a[3], a[4]));
    PyObject* found = PyDict_GetItemWithError(t->memo, key.get());
    Ref known;
    if (found) {
        known = Ref::borrow(found);
    } else {
        if (PyErr_Occurred()) capi::raise();
        known = capi::call_method(reinterpret_cast<PyObject*>(h), names.known_double, {table, key.get(), a[3], a[4]});
    }
    std::vector<Ref> parts = parts_of(known, 4);  // per number, bets, doubles, made
    plans_add(plans_of(h), t->number, as_whole(parts[0].get()), as_whole(parts[3].get()));
    Ref bets = Ref::steal(PySequence_List(parts[1].get()));
    Ref doubles = Ref::steal(PySequence_List(parts[2].get()));
    return Ref::steal(PyTuple_Pack(2, bets.get(), doubles.get()));
}

constexpr capi::Signature<5> kFindBest{
    "find_best_combination", 5, {"casino", "table", "currency", "amount", "version"}};
Ref find_best_combination(Host* h, Table* t, PyObject* const* a) {
    PyObject* table = reinterpret_cast<PyObject*>(t);
    PyObject* found = PyDict_GetItemWithError(t->memo, a[3]);
    Ref known;
    if (found) {
        known = Ref::borrow(found);
    } else {
        if (PyErr_Occurred()) capi::raise();
        known = capi::call_method(reinterpret_cast<PyObject*>(h), names.known_combination, {table, a[3]});
    }
    std::vector<Ref> parts = parts_of(known, 3);  // target, plan, made
    plans_add(plans_of(h), t->number, as_whole(parts[0].get()), as_whole(parts[2].get()));
    // A fresh dict the strategy may keep.
    Ref plan = Ref::steal(PyDict_New());
    Ref fast = Ref::steal(PySequence_Fast(parts[1].get(), "a chip plan is a sequence of pairs"));
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(fast.get()); ++k) {
        PyObject* pair = PySequence_Fast_GET_ITEM(fast.get(), k);
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) capi::raise(PyExc_ValueError, "a chip plan holds pairs");
        if (PyDict_SetItem(plan.get(), PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1)) < 0) capi::raise();
    }
    return plan;
}

constexpr capi::Signature<7> kClickBaseUnit{
    "click_at_base_unit", 7, {"casino", "table", "currency", "chip", "balance", "initial_balance", "version"}};
Ref click_at_base_unit(Host*, Table* t, PyObject* const* a) {
    select_chip(t, a[3]);
    return capi::none();
}

constexpr capi::Signature<3> kClickWheel{"click_on_the_wheel", 3, {"casino", "table", "number"}};
Ref click_on_the_wheel(Host*, Table* t, PyObject* const* a) {
    click_wheel(t, a[2]);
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

// --- The module -------------------------------------------------------------------

PyTypeObject* ready(PyObject* module, PyType_Spec& spec, const char* name) {
    Ref type = Ref::steal(PyType_FromModuleAndSpec(module, &spec, nullptr));
    if (PyModule_AddObjectRef(module, name, type.get()) < 0) capi::raise();
    return reinterpret_cast<PyTypeObject*>(type.release());  // kept for the process
}

PyMemberDef table_members[] = {
    {"__dictoffset__", Py_T_PYSSIZET, offsetof(Table, dict), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};
PyMemberDef host_members[] = {
    {"__dictoffset__", Py_T_PYSSIZET, offsetof(Host, dict), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

char books_doc[] = "The table's books: one compact row per settled spin.";
char clock_doc[] = "Stands in for the `time` module: `time()` and `sleep(s)` only; moves only when something sleeps "
                   "or waits on it.";
char plans_doc[] = "The chip plans the host made for the strategy's stakes, counted per spin.";
char table_doc[] = "The simulated table's round, chips and clock; set up by SimTable.";
char host_doc[] = "The simulated host's operations asked every spin; set up by SimHost.";

PyType_Slot clock_slots[] = {
    {Py_tp_doc, clock_doc},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_init, reinterpret_cast<void*>(clock_init)},
    {Py_tp_methods, clock_methods},
    {Py_tp_members, clock_members},
    {0, nullptr},
};
PyType_Spec clock_spec = {"simhost._table.VirtualClock", sizeof(Clock), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                          clock_slots};

PyType_Slot books_slots[] = {
    {Py_tp_doc, books_doc},
    {Py_tp_new, reinterpret_cast<void*>(books_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(books_dealloc)},
    {Py_tp_methods, books_methods},
    {Py_tp_getset, books_getset},
    {Py_sq_length, reinterpret_cast<void*>(books_len)},
    {0, nullptr},
};
PyType_Spec books_spec = {"simhost._table.Books", sizeof(Books), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                          books_slots};

PyType_Slot plans_slots[] = {
    {Py_tp_doc, plans_doc},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_methods, plans_methods},
    {Py_tp_getset, plans_getset},
    {0, nullptr},
};
PyType_Spec plans_spec = {"simhost._table.PlanBook", sizeof(Plans), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                          plans_slots};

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
PyType_Spec table_spec = {"simhost._table.Table", sizeof(Table), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, table_slots};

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
PyType_Spec host_spec = {"simhost._table.Host", sizeof(Host), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, host_slots};

int exec(PyObject* module) noexcept {
    return capi::exec_guarded([&] {
        if (TableType) capi::raise(PyExc_ImportError, "simhost._table cannot be loaded twice in one process");
        names = Names{capi::intern("now"),
                      capi::intern("wait_until"),
                      capi::intern("result"),
                      capi::intern("rejected"),
                      capi::intern("round"),
                      capi::intern("action"),
                      capi::intern("reason"),
                      capi::intern("wheel"),
                      capi::intern("black"),
                      capi::intern("chip"),
                      capi::intern("double"),
                      capi::intern("undo"),
                      capi::intern("betting is closed"),
                      capi::intern("no chip selected"),
                      capi::intern("not enough balance"),
                      capi::intern("above the table's maximum on one number"),
                      capi::intern("nothing to undo"),
                      capi::intern("Old way"),
                      capi::intern("_known_double"),
                      capi::intern("_known_combination")};
        array_type = capi::attr(Ref::steal(PyImport_ImportModule("array")), "array").release();
        BooksType = ready(module, books_spec, "Books");
        ClockType = ready(module, clock_spec, "VirtualClock");
        PlansType = ready(module, plans_spec, "PlanBook");
        TableType = ready(module, table_spec, "Table");
        HostType = ready(module, host_spec, "Host");
    });
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {0, nullptr},
};

PyModuleDef table_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "simhost._table",
    .m_doc = "The simulated table and the host's per-spin operations, compiled (private).",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace
}  // namespace simtable

PyMODINIT_FUNC PyInit__table() { return PyModuleDef_Init(&simtable::table_module); }
