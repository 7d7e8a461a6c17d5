// How a solve ended, passed on to Python as its name: every failure says
// which it was instead of one "no answer".
#pragma once

namespace chains {

enum class Status {
    success,         // solved, within the stated bound
    out_of_work,     // the work allowed ran out first
    not_converging,  // the iteration stopped making progress above its bound
    invalid_input,   // the description is inconsistent or out of range
};

constexpr const char* name(Status s) {
    switch (s) {
        case Status::success: return "solved";
        case Status::out_of_work: return "out of work";
        case Status::not_converging: return "not converging";
        case Status::invalid_input: return "invalid input";
    }
    return "?";
}

}  // namespace chains
