// extract_style: a new style (internals/styles/<name>/) written from up to five reference videos
// in one paid whole-video analysis ("style_analyze"). Nothing is written unless the analysis
// succeeds; downloads and encodes stay cached for a retry.
#pragma once
#include <cstdint>
#include <string>

#include "tools/host/registry.h"

namespace rk::tools {

inline constexpr std::size_t STYLE_MAX_REFERENCES = 5;
inline constexpr double STYLE_MAX_TOTAL_SECONDS = 3600;
inline constexpr std::uint64_t STYLE_MAX_PAYLOAD_BYTES = 18ull * 1024 * 1024;

// Whether a style name is 2-64 characters of a-z, 0-9, "-" and "_", starting with a letter or
// digit.
bool validStyleName(const std::string& name);
// 16 fps up to 300 s of references, 8 up to 600 s, else 4.
int styleAnalysisFps(double totalSeconds);

void registerStyleTools(ClientToolRegistry& registry);

}  // namespace rk::tools
