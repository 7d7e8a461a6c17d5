// Settings intake: the saved form data and its parser.
#include "orvanta.hpp"

namespace orv {

Ref read_data_from_file(PyObject*, PyObject*) { raise(PyExc_NotImplementedError, "read_data_from_file"); }
Ref process_orvanta_data(PyObject*, PyObject*) { raise(PyExc_NotImplementedError, "process_orvanta_data"); }

}  // namespace orv
