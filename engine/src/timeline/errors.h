// The refusal of a timeline operation: an OpError whose message is the one sentence shown to the
// user or the model. It lives with the engine's typed error family.
#pragma once
#include "lib/errors.h"

namespace rk::timeline {
using rk::OpError;
}  // namespace rk::timeline
