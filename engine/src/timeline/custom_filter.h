// The custom effect reaches the export's filter graph, so it is admitted only as one harmless
// filter with numeric options; free text from a model or an agent never becomes graph syntax.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rk::timeline {

// The filters a custom effect may name; each takes only numeric options.
const std::vector<std::string_view>& customFilterNames();
// Why a custom filter text is refused (one sentence), or nothing when it is admitted:
//   "hue=h=90:s=1.2" admitted;  "movie=/etc/passwd" and "eq=brightness=0.1,drawtext" refused.
std::optional<std::string> customFilterRefusal(std::string_view text);

}  // namespace rk::timeline
