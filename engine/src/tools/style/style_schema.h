// The style schema: a style is Markdown whose level-2 headings are its dimensions. Headings are
// matched through an alias table after normalising ("Look & Color" -> "look color" -> color).
#pragma once
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rk::tools::style {

struct Dimension {
  const char* id;
  const char* displayName;
  bool required;
};
const std::vector<Dimension>& styleDimensions();

// The heading normalised: lower case, "&" "/" and the word "and" as blanks, other characters
// outside a-z0-9 as blanks, runs of blanks collapsed, trimmed.
std::string normalizeHeading(const std::string& heading);
// The dimension id of a heading, or nothing.
std::optional<std::string> dimensionOf(const std::string& heading);

struct ParsedStyle {
  std::map<std::string, std::string> sections;
  std::vector<std::string> present_required;
  std::vector<std::string> missing_required;
  std::vector<std::string> present_optional;
  std::vector<std::pair<std::string, std::string>> extra_sections;
};

ParsedStyle parseStyleMarkdown(const std::string& name, const std::string& body);

}  // namespace rk::tools::style
