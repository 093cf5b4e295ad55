#include "timeline/custom_filter.h"
#include "lib/text.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace rk::timeline {

const std::vector<std::string_view>& customFilterNames() {
  // Picture-only filters that read no files, draw no text and take plain numbers.
  static const std::vector<std::string_view> names = {"boxblur",
                                                      "colorbalance",
                                                      "colorchannelmixer",
                                                      "colorcontrast",
                                                      "colortemperature",
                                                      "eq",
                                                      "exposure",
                                                      "gblur",
                                                      "hflip",
                                                      "hqdn3d",
                                                      "hue",
                                                      "monochrome",
                                                      "negate",
                                                      "noise",
                                                      "tmix",
                                                      "unsharp",
                                                      "vflip",
                                                      "vibrance",
                                                      "vignette"};
  return names;
}

std::optional<std::string> customFilterRefusal(std::string_view raw) {
  std::string text(trimAsciiSpace(raw));
  static const std::regex shape(
      R"(^([a-z][a-z0-9_]*)(=((([a-z][a-z0-9_]*)=)?-?(\d+(\.\d+)?|\.\d+))(:(([a-z][a-z0-9_]*)=)?-?(\d+(\.\d+)?|\.\d+))*)?$)");
  std::smatch m;
  const auto& names = customFilterNames();
  std::string list;
  for (std::string_view n : names) list += (list.empty() ? "" : ", ") + std::string(n);
  bool shaped = text.size() <= 200 && std::regex_match(text, m, shape);
  if (!shaped || std::find(names.begin(), names.end(), m[1].str()) == names.end())
    return "a custom effect must be one filter from this list with numeric options only (" + list +
           "), for example hue=h=90:s=1.2.";
  return std::nullopt;
}

}  // namespace rk::timeline
