// All of the Orvanta module's process-wide state, in one place. It is per
// process, not per module object or per call, for the reasons given with
// kKeptForTheProcess (capi/module.hpp): one interpreter and one module object
// ever use it, and what it keeps is needed until the interpreter ends.
#pragma once

#include "draws.hpp"
#include "session.hpp"

#include <optional>

namespace orv {

struct Process {
    capi::LayerState capi;
    // One module object per process: a second initialisation (after the
    // module was dropped from sys.modules, or in another interpreter) is
    // refused.
    bool initialised = false;
    // Names interned at first use.
    std::optional<Names> names;
    std::optional<LiveNames> live_names;
    // The stock generator's parts, found at the first check that finds them.
    std::optional<Stock> stock;
    // What the draw guard proved once (-1: not yet decided): that the stock
    // getrandbits in C draws as randint(0, 36) does, and that the
    // generator's state has the layout the in-place route assumes.
    int c_method_verdict = -1;
    int layout_verdict = -1;
};
static_assert(kKeptForTheProcess<Process>);

Process& process();

}  // namespace orv
