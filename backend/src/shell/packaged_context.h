// What the shell is built from: the packaged configuration (fixed at build time, from
// packaging/reelkite.json) and the packaged assets.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "shell/assets.h"

namespace rk::host {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // page within the packaged assets
  int width = 0;
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
  bool create = true;  // made when the application becomes ready
  bool resizable = true;
};

struct PackagedConfig {
  std::string productName;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  Json permissions;
  std::vector<std::string> sidecars;  // "binaries/<name>", beside the executable
  std::vector<std::string> fileScopes;
  std::vector<std::string> assetScopes;
  Json plugins;

  const WindowConfig* window(std::string_view label) const;
  // A plugin's own section (the updater's: endpoints, pubkey, ...), or an empty object.
  Json pluginSettings(std::string_view name) const;
};

// The configuration text compiled into the executable.
std::string_view packagedConfigText();
// Throws on text that does not describe a configuration (never the case for the packaged one).
PackagedConfig parsePackagedConfig(std::string_view text);

struct PackagedContext {
  PackagedConfig config;
  AssetStore assets;
};

// Builds the context from the compiled-in data alone. Its only failures are faults that the
// build-time data cannot cause; they are thrown.
PackagedContext build_packaged_context(PackagedAssets assets);

}  // namespace rk::host
