#include "shell/uri_list.h"

#include <optional>

#include "shell/asset_ranges.h"

namespace rk::host {

namespace {

// Percent escapes decoded; a NUL would cut the path short wherever it is handed to the system.
std::optional<std::string> percentDecoded(std::string_view text) {
  auto decoded = percentDecode(text);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

// The path part of a file URI on this machine, still encoded; empty when it is not one.
std::string_view localPathPart(std::string_view uri) {
  if (!startsWithNoCase(uri, "file:")) return {};
  std::string_view rest = uri.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !startsWithNoCase(host, "localhost")) return {};
    if (!host.empty() && host.size() != 9) return {};
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest.front() != '/') return {};
  // A query or fragment is not part of a file's name.
  return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace

std::vector<std::string> pathsFromUriList(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::string_view encoded = localPathPart(line);
    if (encoded.empty()) continue;
    if (auto path = percentDecoded(encoded)) paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace rk::host
