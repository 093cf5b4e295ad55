// Pure pieces of looking at media: what kind a probed file is, where to sample it, and colour
// scopes of a decoded frame with the grade gap between two frames.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lib/json.h"

namespace rk::viewing {

// "image" for an image extension, "audio" for audio without video (a cover attached to the sound,
// as music files carry, is none), "image" for video with a duration of 0 or less (a still saved as
// video), else "video".
std::string mediaKind(const std::string& path, const Json& probe);
// n sample times in [start, end]: the middle for n <= 1 or an empty span, else the midpoints of
// n equal parts.
std::vector<double> evenTimes(double start, double end, int n);
// Up to n frames spread over [start, end), the last being end - 1.
std::vector<long long> evenFrameNums(double start, double end, int n);
// Model ids of the family that takes a video clip natively.
bool isGemini(const std::string& modelId);

// Scopes of packed RGB24 pixels (see the tool's result for the fields).
Json colorScopes(const std::uint8_t* rgb, std::size_t pixels);
// {d_luma, d_saturation, d_warm_cool, hints}: reference minus subject.
Json colorGapHints(const Json& subject, const Json& reference);

}  // namespace rk::viewing
