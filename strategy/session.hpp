// State of one live session, shared by the set-up and spin loop
// (session.cpp) and the placing of chips (placement.cpp).
#pragma once

#include "direct.hpp"
#include "orvanta.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace orv {

// The six wheel sectors: each a centre pocket with five neighbours either
// side, in wheel order.
constexpr int kSectorSize = 11;
using SectorTable = std::array<std::array<int, kSectorSize>, 7>;  // row 0 unused
constexpr SectorTable kSectorRows = {{
    {},
    {24, 16, 33, 1, 20, 14, 31, 9, 22, 18, 29},
    {12, 35, 3, 26, 0, 32, 15, 19, 4, 21, 2},
    {34, 6, 27, 13, 36, 11, 30, 8, 23, 10, 5},
    {0, 32, 15, 19, 4, 21, 2, 25, 17, 34, 6},
    {36, 11, 30, 8, 23, 10, 5, 24, 16, 33, 1},
    {31, 9, 22, 18, 29, 7, 28, 12, 35, 3, 26},
}};

// Per-number stakes that make up one bet, and the section length set on the table.
constexpr int kBetPositions = 13;

// Names the engine looks up, made once for the process: every lookup still
// happens at the moment of use (a host may replace Orvanta.time or
// Orvanta.Rotamo mid-session), but none builds and hashes a new string.
struct LiveNames {
    // The module's namespace
    PyObject* Rotamo = intern("Rotamo");
    PyObject* time = intern("time");  // the module, and its function time()
    PyObject* datetime = intern("datetime");
    PyObject* Live_Graph = intern("Live_Graph");
    PyObject* min = intern("min");
    // Operations of Rotamo
    PyObject* is_light = intern("is_light");
    PyObject* mute = intern("mute");
    PyObject* speak_message = intern("speak_message");
    PyObject* adjust_length_section = intern("adjust_length_section");
    PyObject* can_I_bet = intern("can_I_bet");
    PyObject* bet_time_closed = intern("bet_time_closed");
    PyObject* result_check = intern("result_check");
    PyObject* get_base_units = intern("get_base_units");
    PyObject* max_bets = intern("max_bets");
    PyObject* optimize_bet_placement = intern("optimize_bet_placement");
    PyObject* find_best_combination = intern("find_best_combination");
    PyObject* click_at_base_unit = intern("click_at_base_unit");
    PyObject* click_on_the_wheel = intern("click_on_the_wheel");
    PyObject* click_at_double = intern("click_at_double");
    PyObject* click_on_black = intern("click_on_black");
    PyObject* click_at_undo = intern("click_at_undo");
    PyObject* format_time = intern("format_time");
    PyObject* save_balance = intern("save_balance");
    PyObject* save_data = intern("save_data");
    PyObject* send_email = intern("send_email");
    PyObject* from_addr = intern("from_addr");
    // Everything else called by name
    PyObject* sleep = intern("sleep");
    PyObject* LiveGraph = intern("LiveGraph");
    PyObject* update_graph = intern("update_graph");
    PyObject* keep_alive = intern("keep_alive");
    PyObject* run = intern("run");
    PyObject* now = intern("now");
    PyObject* strftime = intern("strftime");
    PyObject* items = intern("items");

    // Every name above, for the check of module_entries.
    static constexpr std::size_t kCount = 34;
    std::array<PyObject*, kCount> all() const {
        return {Rotamo, time, datetime, Live_Graph, min, is_light, mute, speak_message, adjust_length_section,
                can_I_bet, bet_time_closed, result_check, get_base_units, max_bets, optimize_bet_placement,
                find_best_combination, click_at_base_unit, click_on_the_wheel, click_at_double, click_on_black,
                click_at_undo, format_time, save_balance, save_data, send_email, from_addr, sleep, LiveGraph,
                update_graph, keep_alive, run, now, strftime, items};
    }

    // None of the names above is an attribute of the module type, so that an
    // exact module's attribute by any of them is its namespace's entry
    // (direct::attribute); set once, by live_names().
    bool module_entries = false;
};
static_assert(offsetof(LiveNames, module_entries) == LiveNames::kCount * sizeof(PyObject*),
              "LiveNames::all() lists every name");

const LiveNames& live_names();

// The pauses, as the interpreter would write them in the source: made once
// per session, handed to time.sleep as they are.
struct Pauses {
    Ref message = integer(7);        // between the two spoken messages
    Ref after_close = real(0.2);     // betting time over, before reading the result
    Ref chip = real(0.05);           // after each chip on the wheel
    Ref undo = real(0.1);            // in the dummy action, before undoing it
    Ref double_press = real(0.2);    // before each double
    Ref double_stake_us = real(0.5); // before each double at Stake_us
};

struct Session {
    // Call arguments (borrowed from the caller, who holds them for the call).
    PyObject* module;
    PyObject* module_namespace;  // its dict, the same for the module's life
    PyObject* casino;
    PyObject* table;
    PyObject* currency;
    PyObject* base_unit;
    PyObject* to_addr;
    PyObject* version;
    PyObject* live_stats;

    // Settings after normalisation.
    std::vector<int> sectors;
    std::vector<Ref> progression;  // floats
    long long wait_losses = 0;

    // Built afresh for every session; never changed.
    SectorTable sector_table = kSectorRows;
    std::array<int, 7> centers{};  // the middle pocket of each row: what a bet clicks
    std::array<std::uint64_t, 7> pockets{};  // each row's pockets, as bits 0 to 36

    // Amounts: whatever the interpreter's arithmetic makes of the arguments.
    Ref initial_balance, goal, max_loss, balance;
    Ref start_time;
    Ref label;
    long long spin = 1;
    Ref spins, balances;  // lists handed to the window and the host as they grow
    std::array<long long, 7> miss{};
    std::array<bool, 7> primed{};
    Py_ssize_t step_idx = 0;
    int active_sector = 0;  // 0: none
    bool betting_active = false;
    Ref live_graph;

    // The amounts of one step of the progression. Where the interpreter
    // makes them without running anyone's code (a base unit that is an
    // exact float or int: the multipliers are floats), each is worked out at
    // its first use, exactly as then, and kept: it is the same every time.
    // Any other base unit has them worked out afresh at every use.
    struct StepAmounts {
        Ref per_number_stake;  // round(base_unit * progression[step])
        Ref bet_amount;        // round(per_number_stake * 13)
        Ref checked;           // round(per_number_stake), held against the table's maximum
        Ref placed;            // round(bet_amount), the amount asked of the plan
        Ref per_number;        // round(bet_amount / 13.0), the chip combination's amount
        Ref payout;            // round(36 * per_number_stake)
    };
    std::vector<StepAmounts> step_amounts;  // empty: nothing is kept
    // The same for the two limits, kept when the rounded amounts are exact
    // floats or ints.
    Ref kept_floor, kept_goal_line;
    bool limits_kept = false;

    template <class Make>
    Ref step_amount(Py_ssize_t step, Ref StepAmounts::*which, Make&& make) {
        if (step_amounts.empty()) return make();
        Ref& slot = step_amounts[static_cast<std::size_t>(step)].*which;
        if (!slot) slot = make();
        return slot;
    }

    const LiveNames& name = live_names();
    const Pauses pause;
    const Ref old_way = text("Old way");    // the plan that asks for chip combinations
    const Ref stake_us = text("Stake_us");  // the casino with slower doubles
    const Ref no_stake = real(0.0);         // the window's stake of a pass that bets nothing
    const Ref thirteen_f = real(13.0);
    // Small ints are the interpreter's own shared objects: made once, they
    // are the very ones a pass would make.
    const Ref positions = integer(kBetPositions);
    const Ref zero = integer(0);
    std::array<Ref, 7> center_numbers;  // integer(centers[sid]), set up with centers

    // What the last lookup of each of the names above found: in the
    // module's namespace, and in the namespace of the module it names.
    mutable std::array<direct::Found, LiveNames::kCount> found_global{}, found_entry{};
    // The slot of a member of `name`, or nullptr for any other name.
    direct::Found* slot(std::array<direct::Found, LiveNames::kCount>& found, PyObject* const& n) const {
        const auto first = reinterpret_cast<std::uintptr_t>(&name);
        const auto at = reinterpret_cast<std::uintptr_t>(&n);
        if (at < first || at >= first + LiveNames::kCount * sizeof(PyObject*)) return nullptr;
        return &found[(at - first) / sizeof(PyObject*)];
    }
    // The module's global n, looked up at this moment.
    Ref global_now(PyObject* const& n) const {
        if (PyObject* v = direct::find(module_namespace, n, slot(found_global, n))) return Ref::borrow(v);
        return global(module, n);  // a built-in, or the NameError
    }
    // getattr(o, attribute), looked up at this moment.
    Ref lookup(const Ref& o, PyObject* const& attribute) const {
        if (!name.module_entries) return attr(o, attribute);
        if (PyModule_CheckExact(o.get())) {
            // The module's namespace holds its attributes: see direct::attribute.
            if (PyObject* v = direct::find(PyModule_GetDict(o.get()), attribute, slot(found_entry, attribute)))
                return Ref::borrow(v);
        }
        return attr(o, attribute);  // a module's __getattr__, the AttributeError, any other object
    }
    // Rotamo.<op>(args...), Rotamo and the operation looked up at this moment.
    template <class... Args>
    Ref host_call(PyObject* const& op, Args... args) const {
        return direct::call(lookup(global_now(name.Rotamo), op).get(), args...);
    }
    // time.sleep(seconds), time and sleep looked up at this moment.
    void sleep(const Ref& seconds) const {
        direct::call(lookup(global_now(name.time), name.sleep).get(), seconds.get());
    }
    // window.<method>(args...)
    void window_call(PyObject* method, std::initializer_list<PyObject*> args) const {
        call_method(window(), method, args);
    }
    bool live() const { return truth(live_stats); }
    // The window, which exists only if liveStats was true at set-up: a
    // liveStats that turns true later fails as an unassigned local would.
    const Ref& window() const {
        if (!live_graph)
            raise(PyExc_UnboundLocalError,
                  "cannot access local variable 'live_graph' where it is not associated with a value");
        return live_graph;
    }
    bool in_sector(const Ref& res, int sid) const;

    void place_bet(Py_ssize_t step, const Ref& bet_amount);
    void dummy_action();
};

}  // namespace orv
