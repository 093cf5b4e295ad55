#include "lib/startup/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace rk::host {

bool holdStandardDescriptors() {
  bool held = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, since those below it are open by now. Not close-on-exec:
    // programs started from here get standard streams as usual.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened == fd) continue;
    held = false;
    if (opened >= 0) ::close(opened);
  }
  return held;
}

}  // namespace rk::host
