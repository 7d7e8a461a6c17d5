// State of one live session, shared by the set-up and spin loop
// (session.cpp) and the placing of chips (placement.cpp).
#pragma once

#include "orvanta.hpp"

#include <array>
#include <initializer_list>
#include <vector>

namespace orv {

// The six wheel sectors: each a centre pocket with five neighbours either
// side, in wheel order.
constexpr int sector_size = 11;
using SectorTable = std::array<std::array<int, sector_size>, 7>;  // row 0 unused
constexpr SectorTable sector_rows = {{
    {},
    {24, 16, 33, 1, 20, 14, 31, 9, 22, 18, 29},
    {12, 35, 3, 26, 0, 32, 15, 19, 4, 21, 2},
    {34, 6, 27, 13, 36, 11, 30, 8, 23, 10, 5},
    {0, 32, 15, 19, 4, 21, 2, 25, 17, 34, 6},
    {36, 11, 30, 8, 23, 10, 5, 24, 16, 33, 1},
    {31, 9, 22, 18, 29, 7, 28, 12, 35, 3, 26},
}};

// Per-number stakes that make up one bet, and the section length set on the table.
constexpr int bet_positions = 13;

struct Session {
    // Call arguments (borrowed from the caller, who holds them for the call).
    PyObject* module;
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
    SectorTable sector_table = sector_rows;
    std::array<int, 7> centers{};  // the middle pocket of each row: what a bet clicks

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

    // Rotamo.<op>(args...), the operation looked up at this moment.
    Ref host_call(const char* op, std::initializer_list<PyObject*> args) const {
        return call(host(module, op), args);
    }
    // time.sleep(seconds), the pause given as the interpreter would write it.
    void sleep(const Ref& seconds) const { call(attr(global(module, "time"), "sleep"), {seconds.get()}); }
    void sleep(double seconds) const { sleep(real(seconds)); }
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

    void place_bet(const Ref& bet_amount);
    void dummy_action();
};

}  // namespace orv
