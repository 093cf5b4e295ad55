/*
 * Merges JSON patches key by key into a copy of the base, and wraps bare strings as single-run
 * content for both the JSON and the typed form.
 */
#include "timeline/text_patch.h"

#include <algorithm>

namespace rk::timeline {

namespace {
bool isNested(std::string_view key) {
  return std::find(NESTED_PATCH_KEYS.begin(), NESTED_PATCH_KEYS.end(), key) !=
         NESTED_PATCH_KEYS.end();
}
}  // namespace

JsonValue mergePatch(const JsonValue& base, const JsonValue& patch) {
  JsonValue out = base.isObject() ? base : JsonValue::object();
  if (!patch.isObject()) return out;
  for (const std::string& key : patch.keys()) {
    JsonValue value = patch.get(key);
    // Tested before the nested case, so a null removes even a nested record whole.
    if (value.isNull()) {
      out.erase(key);
    } else if (isNested(key) && value.isObject()) {
      // A current value that is not a record restarts empty in the recursion, so nulls inside the
      // nested patch are dropped, not stored.
      out.set(key, mergePatch(out.get(key), value));
    } else {
      out.set(key, value);
    }
  }
  return out;
}

JsonValue normalizeContent(const JsonValue& content) {
  if (!content.isString()) return content;
  JsonValue run = JsonValue::object();
  run.set("text", content);
  JsonValue runs = JsonValue::array();
  runs.push(run);
  return runs;
}

TextContent normalizeContent(const TextContent& content) {
  if (const auto* text = std::get_if<std::string>(&content.value)) {
    TextRun run;
    run.text = *text;
    return TextContent{std::vector<TextRun>{run}};
  }
  return content;
}

}  // namespace rk::timeline
