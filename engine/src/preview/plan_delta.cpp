#include "preview/plan_delta.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "lib/json_delta.h"

namespace rk::preview {

namespace {

const Json& listOf(const Json& obj, const char* key) {
  static const Json none = Json::array();
  const Json& v = memberOf(obj, key);
  return v.is_array() ? v : none;
}

// What an old entry is looked up by when it is not where the walk expects it: a plan clip by the
// clip it was made from, anything else by its whole text.
std::string matchKey(const Json& entry) {
  const Json& id = memberOf(entry, "srcClipId");
  if (id.is_string() && !id.get<std::string>().empty()) return "#" + id.get<std::string>();
  return dumpText(entry);
}

// The new list as items. Most edits change a few entries in place, so the walk first tries the
// old entry after the last one matched (and the one after it, stepping over an entry that
// changed or went); only an entry found nowhere near sends the walk to an index of the old list,
// built once, on first need.
std::optional<Json> listItems(const Json& oldList, const Json& newList) {
  for (const Json& entry : newList)
    if (!entry.is_object()) return std::nullopt;
  std::unordered_map<std::string, std::vector<std::size_t>> index;
  bool indexed = false;
  const auto lookup = [&](const Json& entry) -> std::optional<std::size_t> {
    if (!indexed) {
      for (std::size_t i = 0; i < oldList.size(); ++i) index[matchKey(oldList[i])].push_back(i);
      indexed = true;
    }
    auto it = index.find(matchKey(entry));
    if (it == index.end()) return std::nullopt;
    for (std::size_t i : it->second)
      if (oldList[i] == entry) return i;
    return std::nullopt;
  };

  ListItems items;
  // `next` is where the walk expects the next match.
  std::size_t next = 0;
  for (const Json& entry : newList) {
    std::optional<std::size_t> same;
    if (next < oldList.size() && oldList[next] == entry)
      same = next;
    else if (next + 1 < oldList.size() && oldList[next + 1] == entry)
      same = next + 1;
    else
      same = lookup(entry);
    if (!same) {
      items.changed(entry);
      // Taken as the changed form of the entry the walk expected.
      ++next;
      continue;
    }
    next = *same + 1;
    items.same(*same);
  }
  return items.take();
}

// True when the items say the list is the old one as it was: one run over all of it.
bool wholeOldList(const Json& items, std::size_t oldSize) {
  if (oldSize == 0) return items.empty();
  return items.size() == 1 && items[0].is_array() && items[0][0] == 0 && items[0][1] == oldSize;
}

bool emptyObjectDelta(const Json& d) {
  return memberOf(d, "keys").empty() && memberOf(d, "drop").empty();
}

}  // namespace

std::optional<Json> payloadDelta(const Json& before, const Json& after) {
  const Json& oldPlan = memberOf(before, "plan");
  const Json& newPlan = memberOf(after, "plan");
  Json plan = objectDelta(oldPlan, newPlan, "clips");
  const Json& oldClips = listOf(oldPlan, "clips");
  const Json& newClips = listOf(newPlan, "clips");
  // One walk both finds whether a list changed and says how: a long plan is compared once.
  auto clips = listItems(oldClips, newClips);
  if (!clips) return std::nullopt;
  if (!wholeOldList(*clips, oldClips.size())) plan["clips"] = std::move(*clips);
  Json delta{{"plan", std::move(plan)},
             {"urls", objectDelta(memberOf(before, "urls"), memberOf(after, "urls"), nullptr)}};
  Json colours = objectDelta(memberOf(before, "colours"), memberOf(after, "colours"), nullptr);
  if (!emptyObjectDelta(colours)) delta["colours"] = std::move(colours);
  const Json& oldAudio = listOf(before, "audio");
  const Json& newAudio = listOf(after, "audio");
  auto audio = listItems(oldAudio, newAudio);
  if (!audio) return std::nullopt;
  if (!wholeOldList(*audio, oldAudio.size())) delta["audio"] = std::move(*audio);
  return delta;
}

bool deltaIsEmpty(const Json& delta) {
  const Json& plan = memberOf(delta, "plan");
  return emptyObjectDelta(plan) && !plan.contains("clips") &&
         emptyObjectDelta(memberOf(delta, "urls")) && !delta.contains("colours") &&
         !delta.contains("audio");
}

}  // namespace rk::preview
