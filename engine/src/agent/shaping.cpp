/*
 * Builds the text the model reads for a user message and limits what tools send back.
 * composeModelText appends readable blocks for editor references and attached files to the user's
 * words. capToolResult measures a result as JSON text and, when it is too long, shortens its
 * top-level strings before falling back to a plain preview. collectInferenceAttachments turns file
 * references into base64 items after checking that they lie inside the project folder. Text is
 * held as UTF-8 but limits are counted in UTF-16 units, so capping rests on the two utf16 helpers.
 */
#include "agent/shaping.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "api/client.h"

namespace rk::agent {

namespace {

// Rounds to the nearest whole frame, halves away from zero, so 11.5 prints as "12". A missing or
// non-numeric member prints as "0" instead of failing the message.
std::string frameOf(const Json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_number()) return "0";
  return std::to_string(static_cast<long long>(std::llround(it->get<double>())));
}

// An unknown kind or a non-object gives an empty string, which composeModelText takes as a sign to
// leave the line out. Durations are printed as given, not computed from start and end.
std::string mentionLine(const Json& m) {
  if (!m.is_object()) return {};
  const std::string kind = textOf(m, "kind");
  const std::string dash = "\u2013";
  if (kind == "playhead") {
    return "  - playhead: frame " + frameOf(m, "frame") + " (" + textOf(m, "timecode") + ")";
  }
  if (kind == "range") {
    return "  - range: frames [" + frameOf(m, "startFrame") + ", " + frameOf(m, "endFrame") +
           ") = " + textOf(m, "startTimecode") + dash + textOf(m, "endTimecode") + " (" +
           frameOf(m, "durationFrames") + " frames)";
  }
  if (kind == "clip") {
    std::string line = "  - clip " + textOf(m, "clipId");
    if (!textOf(m, "trackId").empty()) line += " on track " + textOf(m, "trackId");
    line += ": frames [" + frameOf(m, "startFrame") + ", " + frameOf(m, "endFrame") + ")";
    if (!textOf(m, "source").empty()) line += ", source " + textOf(m, "source");
    return line;
  }
  if (kind == "media") {
    std::string line = "  - media asset " + textOf(m, "ref");
    if (!textOf(m, "name").empty()) line += " (" + textOf(m, "name") + ")";
    return line + " - call inspect_media on the ref to view it";
  }
  if (kind == "gap") {
    return "  - gap on track " + textOf(m, "trackId") + ": empty frames [" +
           frameOf(m, "startFrame") + ", " + frameOf(m, "endFrame") +
           ") = " + textOf(m, "startTimecode") + dash + textOf(m, "endTimecode") + " (" +
           frameOf(m, "durationFrames") + " frames, no clip there)";
  }
  return {};
}

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Trailing separators go first, so "/home/ann/clips/" gives "clips" and not an empty name. A path
// made of separators alone would leave nothing, so it is returned unchanged.
std::string baseName(const std::string& path) {
  std::string p = path;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  const auto cut = p.find_last_of("/\\");
  std::string last = cut == std::string::npos ? p : p.substr(cut + 1);
  return last.empty() ? path : last;
}

std::size_t jsonLength(const Json& value) {
  return utf16Length(dumpText(value));
}

}  // namespace

std::string composeModelText(const std::string& text, const Json& attachments,
                             const Json& mentions) {
  std::vector<std::string> blocks;
  if (mentions.is_array()) {
    std::string lines;
    for (const auto& m : mentions) {
      const std::string line = mentionLine(m);
      if (!line.empty()) lines += "\n" + line;
    }
    // The heading depends on the lines, not on the array: a list holding nothing but unknown kinds
    // adds no block.
    if (!lines.empty()) {
      blocks.push_back(
          "Editor context the user attached to THIS message - treat these refs as the subject of "
          "the request (FRAMES; ranges are half-open, end exclusive):" +
          lines);
    }
  }
  if (attachments.is_array() && !attachments.empty()) {
    std::string block =
        "Attached file(s), already saved as project library assets. Reference each by its ref in "
        "tools (add_clips source, inspect_media, get_transcript, ...) - never a filesystem path - "
        "and don't ask the user to re-provide them. To SEE or analyze one, call `inspect_media` "
        "with its ref:";
    for (const auto& a : attachments) {
      std::string kind = textOf(a, "kind");
      if (kind.empty()) kind = "file";
      const std::string caption = textOf(a, "caption");
      std::string ref = textOf(a, "path");
      // A path on the user's machine is never a reference and never leaves it: the name alone.
      if (!ref.empty() && (ref[0] == '/' || ref[0] == '\\' ||
                           (ref.size() > 2 && isAlpha(ref[0]) && ref[1] == ':'))) {
        // "/home/ann/cut.mp4" and "C:\clips\cut.mp4" both become "cut.mp4", while a relative
        // reference keeps its folders.
        ref = baseName(ref);
      }
      if (ref.empty()) ref = caption;
      if (ref.empty()) ref = "file";
      block += "\n  - " + kind + (caption.empty() ? "" : " (" + caption + ")") + ": " + ref;
    }
    blocks.push_back(block);
  }
  if (blocks.empty()) return text;
  std::string joined;
  for (std::size_t i = 0; i < blocks.size(); ++i) joined += (i ? "\n\n" : "") + blocks[i];
  return text.empty() ? joined : text + "\n\n" + joined;
}

// Counts from the lead bytes without decoding, so the input is taken to be valid UTF-8. "aé😀" is 7
// bytes and gives 1 + 1 + 2 = 4 units.
std::size_t utf16Length(const std::string& text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

std::string utf16Prefix(const std::string& text, std::size_t units) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    const std::size_t cost = len == 4 ? 2 : 1;
    // Stopping before the character that would pass the limit keeps surrogate pairs whole: "a😀"
    // with 2 units yields "a", since 1 + 2 is 3.
    if (used + cost > units) break;
    used += cost;
    i += len;
  }
  return text.substr(0, std::min(i, text.size()));
}

Json capToolResult(const Json& result, std::size_t maxChars) {
  const std::size_t total = jsonLength(result);
  if (total <= maxChars) return result;
  const std::string note = "result exceeded " + std::to_string(maxChars) +
                           " chars and was truncated \u2014 narrow your request (smaller range / "
                           "fewer items) or ask for a summary.";
  const std::size_t noteLen = utf16Length(note);
  // The reserve pays for the note and the two members added below. At the default cap of 200000
  // the note is 120 units long, so the budget is 200000 - 120 - 64 = 199816. A cap too small for
  // the note gives 0, where the unsigned subtraction would wrap to a huge number.
  const std::size_t budget = maxChars > noteLen + 64 ? maxChars - noteLen - 64 : 0;
  if (result.is_object()) {
    Json copy = result;
    std::vector<std::pair<std::size_t, std::string>> texts;
    for (auto it = copy.begin(); it != copy.end(); ++it) {
      if (it->is_string()) texts.emplace_back(utf16Length(it->get<std::string>()), it.key());
    }
    // Cutting the longest text first leaves the short members intact where possible. Equal lengths
    // keep their member order, so the same result is cut the same way again.
    std::stable_sort(texts.begin(), texts.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [len, key] : texts) {
      // Measured afresh after every cut, because escapes make a string's share of the JSON text
      // larger than its own length.
      const std::size_t now = jsonLength(copy);
      if (now <= budget) break;
      const std::size_t over = now - budget;
      // The extra 64 makes room for the marker appended below. A text of 5000 units that is 1000
      // over keeps 5000 - 1000 - 64 = 3936, and the marker reports 1064 removed. A text too short
      // to absorb the excess keeps nothing, and the loop goes on to the next.
      const std::size_t keep = len > over + 64 ? len - over - 64 : 0;
      const std::string kept = utf16Prefix(copy[key].get<std::string>(), keep);
      const std::size_t removed = len - utf16Length(kept);
      copy[key] = kept + "\u2026[truncated " + std::to_string(removed) + " chars]";
    }
    copy["_truncated"] = true;
    copy["_note"] = note;
    // Arrays and nested texts are not shortened above, so the copy can still be too long; then the
    // preview below replaces it.
    if (jsonLength(copy) <= maxChars) return copy;
  }
  // The preview drops the result's structure, so its "ok" value is carried over: a failed call
  // must not read as a success.
  Json ok = true;
  if (result.is_object() && result.contains("ok")) ok = result["ok"];
  return Json{{"ok", ok},
              {"_truncated", true},
              {"_note", note},
              {"_preview", utf16Prefix(dumpText(result), std::min<std::size_t>(maxChars, 4000))}};
}

Json collectInferenceAttachments(const Json& raw, const ProjectStoreAccess* store) {
  Json out = Json::array();
  if (!store || !raw.is_array()) return out;
  namespace fs = std::filesystem;
  std::error_code ec;
  // Both the root and each file are resolved through links and ".." before they are compared, so a
  // link inside the project that points elsewhere is judged by its target.
  const fs::path root = fs::weakly_canonical(store->projectDir(), ec);
  for (const auto& item : raw) {
    const std::string path = textOf(item, "path");
    if (path.empty()) continue;
    try {
      // Only media of the project itself: a tool result naming an outside file must not make the
      // model's next round carry the bytes of the user's other files.
      std::optional<std::string> resolved = store->resolveMediaRef(path);
      if (!resolved) resolved = store->resolveRef(path);
      if (!resolved) continue;
      const fs::path real = fs::weakly_canonical(*resolved, ec);
      if (ec) continue;
      const auto rel = real.lexically_relative(root);
      // With root "/p/film", a file at "/p/other/a.png" is "../other/a.png" and is left out. An
      // empty result means the two paths share no root, such as different drives.
      if (rel.empty() || *rel.begin() == "..") continue;
      const Bytes bytes = store->readBytes(real.string());
      const std::string data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      const auto dot = path.find_last_of('.');
      const auto slash = path.find_last_of("/\\");
      // The dot must come after the last separator, so "v1.2/clip" has no extension. The value
      // sent keeps its dot, as in ".png".
      const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
      std::string kind = textOf(item, "kind");
      out.push_back({{"kind", kind.empty() ? "image" : kind},
                     {"b64", api::toB64(data)},
                     {"caption", textOf(item, "caption")},
                     {"fps", item.contains("fps") ? item["fps"] : Json()},
                     {"ext", hasExt ? path.substr(dot) : ""}});
    } catch (const std::exception&) {
      // Unreadable: skipped, the others still go.
    }
  }
  return out;
}

}  // namespace rk::agent
