#include "lib/system_error.h"

#include <cstring>

namespace rk {

std::string systemErrorText(int errnum) {
  char buffer[256];
  // GNU strerror_r may answer a static text instead of filling the buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace rk
