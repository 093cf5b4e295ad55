/*
 * Small helpers that read JSON arguments leniently, giving null or an empty value where the type
 * is wrong, and shape operation results for receipts.
 */
#include "tools/timeline/common.h"

#include "store/paths.h"

namespace rk::tools::timeline_tools {

const Json& arg(const Json& args, const char* key) {
  return memberOf(args, key);
}

// An explicit null counts as absent, while 0, false and "" count as given.
bool has(const Json& args, const char* key) {
  return !arg(args, key).is_null();
}

std::vector<std::string> textList(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  // A number 7 becomes "7", so ids sent as numbers still work as text.
  for (const auto& item : value)
    out.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  return out;
}

std::optional<std::string> text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string t = trim(value.get<std::string>());
  if (t.empty()) return std::nullopt;
  return t;
}

Json createdToJson(const std::vector<timeline::CreatedClip>& created) {
  Json out = Json::array();
  for (const auto& c : created) {
    Json row{{"clip_id", c.clip_id}, {"kind", c.kind}, {"track_id", c.track_id}};
    if (c.linked_to) row["linked_to"] = *c.linked_to;
    out.push_back(std::move(row));
  }
  return out;
}

// Null stands for "no notes", so a receipt does not carry an empty list.
Json notesOrNull(const std::vector<std::string>& notes) {
  if (notes.empty()) return nullptr;
  return Json(notes);
}

}  // namespace rk::tools::timeline_tools
