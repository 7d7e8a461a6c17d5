// One live session at a table.
#include "orvanta.hpp"

namespace orv {

Ref orvanta_strategy(PyObject*, PyObject* const*) { raise(PyExc_NotImplementedError, "Orvanta_Strategy"); }

}  // namespace orv
