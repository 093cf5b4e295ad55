/*
 * Turns a project name into an id by reducing it to a slug and adding a random suffix, and formats
 * millisecond times as UTC text. The suffix does not guarantee uniqueness; freshProjectId checks
 * for that and draws again.
 */
#include "tools/registry/project_ids.h"

#include <cstdio>
#include <ctime>
#include <random>

namespace rk {

std::string projectSlug(std::string_view name) {
  std::string slug;
  bool pendingUnderscore = false;
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!keep) {
      pendingUnderscore = true;
      continue;
    }
    // A run of other characters becomes one "_", and never at the start.
    if (pendingUnderscore && !slug.empty()) slug.push_back('_');
    pendingUnderscore = false;
    slug.push_back(static_cast<char>(c));
  }
  if (slug.empty()) slug = "project";
  // The cut can end on "_": 31 letters, a space and a letter give a double underscore in the id.
  if (slug.size() > 32) slug.resize(32);
  return slug;
}

std::string makeProjectId(std::string_view name) {
  // One generator per thread, so concurrent calls need no lock.
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<unsigned> dist(0, 0xffffff);
  char hex[8];
  std::snprintf(hex, sizeof hex, "%06x", dist(rng));
  return projectSlug(name) + "_" + hex;
}

std::string isoTimeFromMs(std::int64_t ms) {
  // For example, 1500 gives 1970-01-01T00:00:01.500Z.
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

}  // namespace rk
