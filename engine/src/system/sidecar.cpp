/*
 * Maps a program name to its packaged path by exact match, so "ffmpeg" gives "binaries/ffmpeg" and
 * "/usr/bin/ffmpeg" stays unchanged.
 */
#include "system/sidecar.h"

#include "brand/brand.h"

namespace rk {

static_assert(BROWSER_BIN.substr(0, IDENTITY.sidecarPrefix.size()) == IDENTITY.sidecarPrefix);

SidecarResolution resolveSidecar(std::string_view program) {
  for (auto bin : SIDECAR_BINS) {
    if (program == bin) return {true, "binaries/" + std::string(program)};
  }
  return {false, std::string(program)};
}

}  // namespace rk
