/*
 * Derives the platform name and capabilities from the host's markers, and answers the API base
 * address through a replaceable source function guarded by a mutex.
 */
#include "platform/platform.h"

#include <mutex>

namespace rk {

namespace {
std::mutex gApiMu;
std::function<std::string()> gApiSource;
}  // namespace

std::string Platform::apiBaseUrl() const {
  std::function<std::string()> source;
  {
    // Only the copy is made under the lock. The source runs after it is released, so a slow source
    // holds up nobody and one that calls setApiBaseSource cannot deadlock.
    std::lock_guard lock(gApiMu);
    source = gApiSource;
  }
  return source ? source() : std::string();
}

std::string_view platformNameText(PlatformName name) {
  return name == PlatformName::Desktop ? "desktop" : "web";
}

bool inDesktopShell(const HostMarkers& markers) {
  return markers.hostInternals || markers.hostInterface;
}

Platform detectPlatform(const HostMarkers& markers) {
  Platform p;
  if (inDesktopShell(markers)) {
    p.name = PlatformName::Desktop;
    p.capabilities = {true, true};
  }
  return p;
}

const Platform& platform() {
  // The engine is linked into the host executable and never runs in a browser page.
  static const Platform detected = detectPlatform(HostMarkers{.hostInternals = true});
  return detected;
}

void setApiBaseSource(std::function<std::string()> source) {
  std::lock_guard lock(gApiMu);
  gApiSource = std::move(source);
}

}  // namespace rk
