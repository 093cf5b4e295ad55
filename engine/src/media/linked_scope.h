// The preview reads media through the UI server's /asset/ route, which serves only the packaged
// folder scopes. A file linked in place from another volume (a USB drive, a second disk) lies
// outside them; the host installs a hook through which each linked file is allowed on its own,
// the file alone and never its folder.
#pragma once
#include <functional>
#include <string>

namespace rk::media {

using LinkedMediaHook = std::function<void(const std::string& absolutePath)>;

// Installed once by the host at start-up; empty in tests and headless tools.
void setLinkedMediaHook(LinkedMediaHook hook);
// Tells the host that this linked file may be served to the preview. Safe from any thread.
void allowLinkedMedia(const std::string& absolutePath);

}  // namespace rk::media
