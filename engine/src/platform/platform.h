// Where the editor runs. Inside the native host it is "desktop": helper programs can run and local
// files can be read and written; otherwise "web", where every host call and every local file or
// helper-program operation is skipped.
#pragma once
#include <functional>
#include <string>

namespace rk {

enum class PlatformName { Desktop, Web };

struct Capabilities {
  bool localTools = false;  // helper programs can run on this machine
  bool fileSystem = false;  // local files can be read and written
};

// The signs the host leaves for the code it runs: its internals (always there in the host) and
// its public interface (only when the host exposes it, which this build does not).
struct HostMarkers {
  bool hostInternals = false;
  bool hostInterface = false;
};

struct Platform {
  PlatformName name = PlatformName::Web;
  Capabilities capabilities;

  bool desktop() const { return name == PlatformName::Desktop; }
  // The cloud service's base address, read anew on every call because the user can change it
  // at run time; empty until a source is installed.
  std::string apiBaseUrl() const;
};

std::string_view platformNameText(PlatformName name);

bool inDesktopShell(const HostMarkers& markers);
Platform detectPlatform(const HostMarkers& markers);

// The engine always runs inside the native host's process, which marks itself present at start-up
// through these markers; the constant is detected once, on first use.
const Platform& platform();

// Installs where apiBaseUrl() reads from (the preference with its default).
void setApiBaseSource(std::function<std::string()> source);

}  // namespace rk
