// The browser helper's side of the web tools: render profiles, the site filter of a search, and
// one run of the helper read as JSON.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "tools/host/context.h"

namespace rk::tools::web {

struct RenderProfile {
  int pageWidth = 1280;
  int pageHeight = 800;
  int scale = 3;
  bool mobile = false;
  // The image-pixel form that names the capture ("3840x2400").
  std::string key = "3840x2400";

  // "--url" <url> "--viewport" <w>x<h> "--dsf" <scale> "--mobile" 1|0.
  std::vector<std::string> flags(const std::string& url) const;
};

// A preset name or a free-form "<w>x<h>" (trimmed, any case); anything else is desktop.
RenderProfile renderProfile(const Json& viewport);

// The host of a `site` argument ("https://Example.com/a?b" -> "example.com"), or nothing when it
// does not look like a host name.
std::optional<std::string> siteHost(const std::string& site);
// The query with "site:<host> " in front, unless it already holds a site: word.
std::string withSite(const std::string& query, const std::optional<std::string>& host);

struct BrowserAnswer {
  Json value;         // the helper's answer (ok, or blocked)
  std::string error;  // set on failure
  bool failed() const { return !error.empty(); }
};

// Runs the helper with a subcommand and flags (blocking: call it on the worker pool).
BrowserAnswer runBrowserHelper(const ClientToolContext& ctx, std::vector<std::string> args);

}  // namespace rk::tools::web
