// Semantic Versioning 2.0.0 versions: reading, writing and precedence.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rk::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
  std::vector<std::string> build;

  // "1.2.3", then "-" and the pre-release part, then "+" and the build part when present.
  std::string text() const;
};

// Nothing when the text is not a version of the standard's grammar.
std::optional<SemVer> parseSemVer(std::string_view text);

// Precedence: negative, zero or positive. The build part takes no part in it.
int compareSemVer(const SemVer& a, const SemVer& b);

}  // namespace rk::update
