/*
 * Parses the compiled-in JSON text into a PackagedConfig, pairs it with the asset store and
 * refuses to build a context in which a window's page is missing from the assets. Parsing has to
 * come first because that check walks the parsed windows. Lookups on the finished config read it
 * in place and change nothing.
 */
#include "shell/packaged_context.h"

#include <stdexcept>

namespace rk::host {

namespace {

std::vector<std::string> strings(const Json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace

// The result points into the windows vector, so it dangles once that vector changes or the config
// is destroyed. If labels repeat, the first match wins.
const WindowConfig* PackagedConfig::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

Json PackagedConfig::pluginSettings(std::string_view name) const {
  const auto it = plugins.find(std::string(name));
  return it == plugins.end() ? Json::object() : *it;
}

PackagedConfig parsePackagedConfig(std::string_view text) {
  const Json doc = Json::parse(text);
  PackagedConfig config;
  config.productName = doc.at("productName").get<std::string>();
  config.version = doc.at("version").get<std::string>();
  config.identifier = doc.at("identifier").get<std::string>();
  for (const auto& w : doc.at("windows")) {
    WindowConfig window;
    window.label = w.at("label").get<std::string>();
    window.title = w.at("title").get<std::string>();
    window.url = w.at("url").get<std::string>();
    window.width = w.at("width").get<int>();
    window.height = w.at("height").get<int>();
    // From here on a missing key falls back to a default, whereas the at() calls above throw.
    window.minWidth = w.value("minWidth", 0);
    window.minHeight = w.value("minHeight", 0);
    window.create = w.value("create", true);
    window.resizable = w.value("resizable", true);
    config.windows.push_back(std::move(window));
  }
  config.permissions = doc.value("permissions", Json::object());
  config.sidecars = strings(doc.at("sidecars"));
  config.fileScopes = strings(doc.at("scopes").at("files"));
  config.assetScopes = strings(doc.at("scopes").at("assets"));
  config.plugins = doc.value("plugins", Json::object());
  return config;
}

PackagedContext build_packaged_context(PackagedAssets assets) {
  PackagedContext context{parsePackagedConfig(packagedConfigText()), AssetStore(assets)};
  for (const auto& window : context.config.windows) {
    // Window urls have no leading slash but asset keys do: "index.html" is looked up as
    // "/index.html".
    if (!context.assets.has("/" + window.url)) {
      throw std::runtime_error("window " + window.label + " shows " + window.url +
                               ", which is not packaged");
    }
  }
  return context;
}

}  // namespace rk::host
