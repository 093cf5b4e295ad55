#include "update/health.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace rk::update {

void confirmHealthyStart() {
  const char* named = std::getenv(HEALTH_FD_VARIABLE);
  if (!named || !*named) return;
  char* end = nullptr;
  const long fd = std::strtol(named, &end, 10);
  // Programs this one starts later must not inherit the variable or believe they were updated.
  ::unsetenv(HEALTH_FD_VARIABLE);
  if (*end != '\0' || fd < 3 || fd > 1'000'000) return;
  const std::string word = "ok\n";
  while (::write(static_cast<int>(fd), word.data(), word.size()) < 0 && errno == EINTR) {
  }
  ::close(static_cast<int>(fd));
}

}  // namespace rk::update
