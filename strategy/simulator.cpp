// The offline model: one simulated session, the success estimate and the
// best base unit of a table.
#include "orvanta.hpp"

namespace orv {

Ref orvanta_simulator(PyObject*, PyObject* const*) { raise(PyExc_NotImplementedError, "Orvanta_Simulator"); }
Ref orvanta_percentage(PyObject*, PyObject* const*) { raise(PyExc_NotImplementedError, "Orvanta_Percentage"); }
Ref orvanta_optimal_base_unit(PyObject*, PyObject* const*) {
    raise(PyExc_NotImplementedError, "Orvanta_Optimal_Base_Unit");
}

}  // namespace orv
