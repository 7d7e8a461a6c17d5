// simhost._table: the simulated table's per-spin work and the host
// operations the strategy asks every spin, compiled.
//
// A session asks the host some nine questions a spin; answered in Python,
// those calls cost several times the strategy's own work. Here the table's
// round, chips and clock live in C, and the host's hot operations are C
// methods. What is asked once a session (the chip plans worked out, the
// wheel's sections, the wording of a chip the table lacks) is still asked of
// the Python that owns it, once, and kept.
//
// What the parts share: the objects' layouts, their types (made once, in
// module.cpp) and the table's steps the host's operations take.
#pragma once

#include "capi/module.hpp"

#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

namespace simtable {

using capi::Ref;

constexpr int kPockets = 37;

inline double as_double(PyObject* o) {
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) capi::raise();
    return v;
}

inline long long as_whole(PyObject* o) {
    const long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) capi::raise();
    return v;
}

inline Ref whole(long long v) { return Ref::steal(PyLong_FromLongLong(v)); }

// Where parameter `name` of `s` is bound, so arguments are read by name; a
// name the signature lacks does not compile.
template <std::size_t N>
consteval std::size_t param(const capi::Signature<N>& s, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (s.params[i] == name) return i;
    throw "no such parameter";
}

// Puts a new strong reference in `slot`, dropping the old one last.
inline void set_ref(PyObject*& slot, PyObject* value) {
    PyObject* old = slot;
    slot = Py_XNewRef(value);
    Py_XDECREF(old);
}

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
extern Names names;

// The types, made once by the module and kept for the process; each part
// defines its own type's spec.
extern PyTypeObject* ClockType;
extern PyTypeObject* PlansType;
extern PyTypeObject* BooksType;
extern PyTypeObject* TableType;
extern PyTypeObject* HostType;
extern PyType_Spec clock_spec, plans_spec, books_spec, table_spec, host_spec;

// --- The virtual clock (clock.cpp)

struct Clock {
    PyObject_HEAD
    double now;
};

// --- The chip plans of a session (plans.cpp)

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

// Counts the plan made for `spin`: (asked, made) cents per number.
void plans_add(Plans* b, long long spin, long long asked, long long made);

// --- The books (books.cpp)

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

extern PyObject* array_type;  // array.array, kept for the process

// Books one settled spin.
void book(Books* b, long long result, long long staked, long long returned, long long balance, PyObject* covered,
          long long number_stake);

// --- The table (table.cpp; its round in round.cpp, its chips in chips.cpp)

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

constexpr double kNever = -std::numeric_limits<double>::infinity();

inline Table* ready_table(PyObject* self) {
    Table* t = reinterpret_cast<Table*>(self);
    if (!t->ready) capi::raise(PyExc_RuntimeError, "the table is not set up");
    return t;
}

// The clock's reading: in place on the virtual clock, else through `now`.
inline double now_of(Table* t) {
    if (t->virtual_clock) return t->virtual_clock->now;
    Ref now = capi::attr(t->clock, names.now);
    return as_double(now.get());
}

inline Ref last_of(Table* t) { return Ref::borrow(t->last ? t->last : Py_None); }

// Cents on the numbers of the round in play.
inline long long on_numbers(Table* t) {
    long long sum = 0;
    for (int k = 0; k < t->covered; ++k) sum += t->on[static_cast<int>(t->order[k])];
    return sum;
}

// Its round (round.cpp).
void start_round(Table* t, double at);
double sync(Table* t);
bool is_open(Table* t);
void wait_open(Table* t);
void wait_closed(Table* t);
PyObject* last_result(Table* t);

// Its chips (chips.cpp): each false, counted and told, when the table refuses.
bool select_chip(Table* t, PyObject* value);
bool click_wheel(Table* t, PyObject* number);
bool click_black(Table* t);
bool double_stakes(Table* t);
bool undo(Table* t);

// --- The host's hot operations (host.cpp)

struct Host {
    PyObject_HEAD
    PyObject* dict;
    PyObject* tables;    // the casino's open tables by name (opens one when first asked)
    PyObject* plans;     // the PlanBook
};

}  // namespace simtable
