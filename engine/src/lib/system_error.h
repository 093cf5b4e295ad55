// The one form in which operating-system failures are told: the system's message, a blank, then
// "(os error N)".
#pragma once
#include <string>

namespace rk {

std::string systemErrorText(int errnum);

}  // namespace rk
