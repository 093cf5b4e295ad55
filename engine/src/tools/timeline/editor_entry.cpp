#include "tools/timeline/editor_entry.h"

#include "timeline/canvas.h"
#include "timeline/clip_edits.h"
#include "timeline/document_json.h"
#include "timeline/transition.h"
#include "timeline/trimming.h"
#include "tools/host/apply.h"
#include "tools/timeline/common.h"
#include "tools/timeline/probes.h"

namespace rk::tools::timeline_tools {

using timeline::Timeline;

namespace {

std::optional<timeline::JsonValue> edge(const Json& entry, const char* key) {
  if (!has(entry, key)) return std::nullopt;
  return jv(entry[key]);
}

}  // namespace

Task<Json> trimClipsTool(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  if (!arg(args, "trims").is_array()) co_return refusal("trims must be a list");
  std::vector<timeline::TrimEntry> trims;
  std::vector<std::string> ids;
  for (const auto& e : args["trims"]) {
    timeline::TrimEntry trim;
    trim.clip_id = arg(e, "clip_id").is_string() ? e["clip_id"].get<std::string>() : "";
    trim.source_in = edge(e, "source_in");
    trim.source_out = edge(e, "source_out");
    trim.timeline_in = edge(e, "timeline_in");
    trim.timeline_out = edge(e, "timeline_out");
    ids.push_back(trim.clip_id);
    trims.push_back(std::move(trim));
  }
  auto probe = sourceLengths(*ctx, ids);
  const auto lengths = co_await std::move(probe);
  auto task = ctxApplyOp(*ctx, "trim_clips", [trims, lengths](Timeline& t) {
    const auto r = timeline::trimClips(t, trims, lengths);
    Json facts{{"trimmed", r.trimmed}};
    if (!r.notes.empty()) facts["notes"] = r.notes;
    return std::optional<Json>(facts);
  });
  co_return co_await std::move(task);
}

Task<Json> duplicateClipsTool(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  if (!arg(args, "clip_ids").is_array()) co_return refusal("clip_ids must be a list");
  const auto ids = textList(args["clip_ids"]);
  auto task = ctxApplyOp(*ctx, "duplicate_clips", [ids](Timeline& t) {
    return std::optional<Json>(
        Json{{"new_clip_ids", timeline::duplicateClips(t, ids).new_clip_ids}});
  });
  co_return co_await std::move(task);
}

Task<Json> pasteClipsTool(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  if (!arg(args, "clips").is_array()) co_return refusal("clips must be a list");
  std::vector<timeline::Clip> clips;
  for (const auto& c : args["clips"]) clips.push_back(timeline::clipFromJson(c));
  const std::string track =
      arg(args, "track_id").is_string() ? args["track_id"].get<std::string>() : "";
  std::optional<timeline::JsonValue> at;
  if (has(args, "at")) at = jv(args["at"]);
  auto task = ctxApplyOp(*ctx, "paste_clips", [clips, track, at](Timeline& t) {
    return std::optional<Json>(
        Json{{"new_clip_ids", timeline::pasteClips(t, clips, track, at).new_clip_ids}});
  });
  co_return co_await std::move(task);
}

Task<Json> applyTransitionTool(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  auto task = ctxApplyOp(*ctx, "apply_transition", [args](Timeline& t) {
    return std::optional<Json>(timeline::setTransition(t, jv(args)).json());
  });
  co_return co_await std::move(task);
}

Task<Json> setCanvasTool(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  auto task = ctxApplyOp(*ctx, "set_project_settings", [args](Timeline& t) {
    return std::optional<Json>(timeline::setProjectSettings(t, jv(args)).json());
  });
  co_return co_await std::move(task);
}

}  // namespace rk::tools::timeline_tools
