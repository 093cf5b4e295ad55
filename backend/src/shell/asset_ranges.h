// Byte ranges for /asset/: which part of a file one answer carries.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rk::host {

// The most one ranged answer carries; the player asks again for the rest.
inline constexpr std::uint64_t kMaxRangeBytes = 1'024'000;

struct ByteRange {
  enum class Kind { Whole, Part, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// Reads a Range header ("bytes=a-b", "bytes=a-", "bytes=-n") against a file's size. No header,
// another unit or a malformed value answers the whole file; only the first of several ranges is
// served; a part is cut to kMaxRangeBytes.
ByteRange parseByteRange(std::string_view header, std::uint64_t size);

// Percent-decoding of a path; nothing for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace rk::host
