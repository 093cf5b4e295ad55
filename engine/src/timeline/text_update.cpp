/*
 * Patches text clips in two passes. The first checks the patch's values and resolves each id to a
 * text clip on an unlocked track; the second writes to the clips collected, going through the text
 * patch merge for the record keys and through content normalization for the wording.
 */
#include "timeline/text_update.h"

#include <cmath>

#include "timeline/document_fields.h"
#include "timeline/errors.h"
#include "timeline/helpers.h"
#include "timeline/structure.h"
#include "timeline/text_patch.h"

namespace rk::timeline {

namespace {

// `style`, `transform` and `animation` are partial patches: absent keeps, null removes, a record
// merges by the text patch rule.
void mergeRecordKey(Clip& clip, const char* key, const JsonValue& patch) {
  if (!patch.has(key)) return;
  const JsonValue value = patch.get(key);
  if (value.isNull()) {
    setClipKey(clip, key, nullptr);
    return;
  }
  const std::optional<JsonValue> current = clipKey(clip, key);
  // A clip without this record merges onto an empty one, so a first style can be set by a partial
  // patch too.
  setClipKey(clip, key, mergePatch(current.value_or(JsonValue::object()), value));
}

}  // namespace

TextUpdateResult updateTextClips(Timeline& timeline, const std::vector<std::string>& clipIds,
                                 const JsonValue& patch) {
  for (const char* key : {"style", "transform", "animation"}) {
    if (patch.has(key) && !patch.get(key).isNull() && !patch.get(key).isObject())
      throw OpError(std::string(key) + " must be an object");
  }
  // Stays empty for a null as well as for an absent rotate; the write pass tells them apart by
  // asking the patch again.
  std::optional<double> rotate;
  if (patch.has("rotate") && !patch.get("rotate").isNull()) {
    // A rotation that is not a finite number would reach the renderer as NaN.
    rotate = patch.get("rotate").number();
    if (!rotate || !std::isfinite(*rotate)) throw OpError("rotate must be a number");
  }

  // The write pass sets clip keys but adds or removes no clips, so the targets found here still
  // hold then. An id listed twice is patched twice and counted twice.
  std::vector<TrackClip> targets;
  for (const std::string& id : clipIds) {
    TrackClip target = findClip(timeline, id);
    if (!target) throw OpError("clip not found: " + id);
    const std::string kind = clipKind(*target.clip);
    if (kind != "text")
      throw OpError("update_text only applies to text clips; '" + id + "' is " + kind);
    assertEditable(*target.track);
    targets.push_back(target);
  }

  TextUpdateResult result;
  for (TrackClip& target : targets) {
    Clip& clip = *target.clip;
    // Unlike the other keys, a null content is ignored: the clip keeps its wording.
    if (patch.has("content") && !patch.get("content").isNull())
      setClipKey(clip, "content", normalizeContent(patch.get("content")));
    for (const char* key : {"style", "transform", "animation"}) mergeRecordKey(clip, key, patch);
    if (patch.has("rotate")) setClipKey(clip, "rotate", rotate ? JsonValue(*rotate) : nullptr);
    result.updated.push_back({clip.idText(), target.track->idText()});
  }
  result.count = result.updated.size();
  return result;
}

}  // namespace rk::timeline
