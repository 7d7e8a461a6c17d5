// The strategy's rounding lives with the offline model in the header the
// simulated host's chains share (common/model.hpp); this name is kept for the
// strategy's own includes.
#pragma once

#include "common/model.hpp"
