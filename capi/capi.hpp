// The C API layer both modules are written against: references and the
// error type (ref.hpp), operations on objects (ops.hpp), and what a module
// needs around its bodies (module.hpp).
#pragma once

#include "module.hpp"
#include "ops.hpp"
#include "ref.hpp"
