// New project ids and the time stamps the registry records.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace rk {

// The name as a folder-safe slug of at most 32 characters:
//   "My Film!"   -> "my_film"
//   "  Été 2024" -> "t_2024"
//   "日本"        -> "project"
std::string projectSlug(std::string_view name);

// The slug, "_" and six random lower-case hex digits ("my_film_3fa09c"). Every id made this way
// passes isSafeProjectId: the slug never exceeds 32 characters and the suffix keeps it from ever
// being a bare device name.
std::string makeProjectId(std::string_view name);

// ISO 8601 UTC with milliseconds: 2025-01-31T12:00:00.000Z.
std::string isoTimeFromMs(std::int64_t ms);

}  // namespace rk
