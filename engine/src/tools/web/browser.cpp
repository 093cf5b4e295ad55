#include "tools/web/browser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>

#include "store/paths.h"
#include "system/egress_proxy.h"
#include "system/helper_network.h"
#include "system/sidecar.h"
#include "system/url_policy.h"

namespace rk::tools::web {

namespace {

struct Preset {
  const char* name;
  int w, h;
  bool mobile;
};
constexpr std::array<Preset, 6> PRESETS = {{{"mobile", 390, 844, true},
                                            {"tablet", 768, 1024, true},
                                            {"desktop", 1280, 800, false},
                                            {"wide", 1440, 900, false},
                                            {"large_monitor", 1920, 1080, false},
                                            {"ultrawide", 2560, 1440, false}}};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

RenderProfile preset(const Preset& p) {
  RenderProfile r;
  r.pageWidth = p.w;
  r.pageHeight = p.h;
  r.scale = 3;
  r.mobile = p.mobile;
  r.key = std::to_string(p.w * 3) + "x" + std::to_string(p.h * 3);
  return r;
}

// The first line of a helper's error text, without terminal control sequences: what a driver
// adds after it (a call log) says nothing to the model or the user.
std::string helperSentence(const std::string& text) {
  static const std::regex escapes("\x1b\\[[0-9;]*[A-Za-z]");
  const std::string plain = std::regex_replace(text, escapes, "");
  std::string line;
  for (char c : plain) {
    if (c == '\n' || c == '\r') {
      if (!trim(line).empty()) break;
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) line += c;
  }
  return trim(line);
}

}  // namespace

std::vector<std::string> RenderProfile::flags(const std::string& url) const {
  return {"--url",      url,
          "--viewport", std::to_string(pageWidth) + "x" + std::to_string(pageHeight),
          "--dsf",      std::to_string(scale),
          "--mobile",   mobile ? "1" : "0"};
}

RenderProfile renderProfile(const Json& viewport) {
  const std::string name = viewport.is_string() ? lower(trim(viewport.get<std::string>())) : "";
  for (const auto& p : PRESETS) {
    if (name == p.name) return preset(p);
  }
  static const std::regex freeForm(R"(^(\d{1,5})x(\d{1,5})$)");
  std::smatch m;
  if (std::regex_match(name, m, freeForm)) {
    const int w = std::stoi(m[1]), h = std::stoi(m[2]);
    if (w > 0 && h > 0) {
      RenderProfile r;
      r.pageWidth = w;
      r.pageHeight = h;
      r.scale = 1;
      r.mobile = false;
      r.key = name;
      return r;
    }
  }
  return preset(PRESETS[2]);
}

std::optional<std::string> siteHost(const std::string& site) {
  std::string s = trim(site);
  if (s.size() >= 5 && lower(s.substr(0, 5)) == "site:") s = s.substr(5);
  static const std::regex scheme(R"(^[A-Za-z]+://)");
  s = std::regex_replace(s, scheme, "", std::regex_constants::format_first_only);
  s = s.substr(0, s.find('/'));
  s = s.substr(0, s.find('?'));
  static const std::regex host(R"(^[A-Za-z0-9.-]+\.[A-Za-z]{2,}$)");
  if (!std::regex_match(s, host)) return std::nullopt;
  return lower(s);
}

std::string withSite(const std::string& query, const std::optional<std::string>& host) {
  static const std::regex siteWord(R"((^|\s)site:)", std::regex::icase);
  if (!host || std::regex_search(query, siteWord)) return query;
  return "site:" + *host + " " + query;
}

BrowserAnswer runBrowserHelper(const ClientToolContext& ctx, std::vector<std::string> args) {
  // Every request the browser makes goes through the editor's egress proxy, which holds each one
  // to the address policy, from the helpers' network where nothing else answers; without it the
  // browser does not start.
  const std::string proxy = egress::egressProxyUrl();
  if (proxy.empty()) return {nullptr, egress::unavailableReason()};
  args.insert(args.end(), {"--proxy", proxy});
  RunOptions options;
  options.launchThrough = insideHelperNetwork;
  const CommandResult r = ctx.runner->run(std::string(BROWSER_BIN), args, options);
  if (r.code != 0) {
    const std::string& source = !trim(r.stderr).empty() ? r.stderr : r.stdout;
    const std::string excerpt =
        trim(source).empty() ? "no output from browser helper" : stderrExcerpt(source, 1500);
    return {nullptr, "browser helper failed (code=" + std::to_string(r.code) + "): " + excerpt};
  }
  const std::string out = trim(r.stdout);
  if (out.empty()) return {nullptr, "browser helper produced no output"};
  Json value = Json::parse(out, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    return {nullptr, "browser helper returned invalid JSON: " + out.substr(0, 200)};
  }
  if (value.value("blocked", false)) return {value, ""};
  if (value.contains("ok") && value["ok"].is_boolean() && !value["ok"].get<bool>()) {
    // A page on the way that could not be reached because the address guard refused it (an https
    // address leaves the browser only a failed tunnel): the guard's own sentence says why.
    if (const std::string unreached = textOf(value, "unreached_url"); !unreached.empty()) {
      if (auto why = egress::refuseFetchUrl(unreached)) return {nullptr, *why};
    }
    const std::string error = helperSentence(textOf(value, "error"));
    return {nullptr, error.empty() ? "browser helper error" : error};
  }
  return {value, ""};
}

}  // namespace rk::tools::web
