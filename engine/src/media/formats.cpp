/*
 * Classifies media by file extension and derives texts from the extension lists. Kind lookup
 * extracts a lower-case extension and searches the lists; the media test and the proxy decision
 * build on that lookup. The accepted-kinds text is joined from the same lists, so an added
 * extension reaches both the lookup and the text.
 */
#include "media/formats.h"

#include <algorithm>

namespace rk::media {

namespace {

// The comparison is exact, so callers pass an extension already lowered by extOf.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view ext) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& list, std::string_view sep) {
  std::string out;
  for (auto ext : list) {
    // Empty output can mark the first item because no listed extension is empty.
    if (!out.empty()) out += sep;
    out += ext;
  }
  return out;
}

}  // namespace

std::string_view kindName(MediaKind kind) {
  switch (kind) {
    case MediaKind::Video:
      return "video";
    case MediaKind::Image:
      return "image";
    case MediaKind::Audio:
      return "audio";
    case MediaKind::Subtitle:
      return "subtitle";
  }
  // Reached only by a value outside the enumerators.
  return "video";
}

std::optional<MediaKind> kindFromName(std::string_view name) {
  if (name == "video") return MediaKind::Video;
  if (name == "image") return MediaKind::Image;
  if (name == "audio") return MediaKind::Audio;
  if (name == "subtitle") return MediaKind::Subtitle;
  return std::nullopt;
}

std::string extOf(std::string_view nameOrPath) {
  // The folder part is cut off first, so a dot in a folder name does not count: "dir.v2/clip"
  // gives "", and "x\Clip.MOV" gives "mov".
  const auto slash = nameOrPath.find_last_of("/\\");
  const std::string_view segment =
      slash == std::string_view::npos ? nameOrPath : nameOrPath.substr(slash + 1);
  const auto dot = segment.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  std::string ext(segment.substr(dot + 1));
  // The unsigned cast matters: passing a negative char to tolower is undefined.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::optional<MediaKind> kindOf(std::string_view nameOrPath) {
  const std::string ext = extOf(nameOrPath);
  if (ext.empty()) return std::nullopt;
  // No extension is in two lists, so the order of these tests does not affect the answer; a
  // duplicate would go to the earlier kind.
  if (contains(VIDEO_EXTS, ext)) return MediaKind::Video;
  if (contains(IMAGE_EXTS, ext)) return MediaKind::Image;
  if (contains(AUDIO_EXTS, ext)) return MediaKind::Audio;
  if (contains(SUBTITLE_EXTS, ext)) return MediaKind::Subtitle;
  return std::nullopt;
}

bool isMediaFile(std::string_view nameOrPath) {
  return kindOf(nameOrPath).has_value();
}

bool isPlaceable(MediaKind kind) {
  return kind != MediaKind::Subtitle;
}

bool needsPreviewProxy(std::string_view nameOrPath) {
  // These lists name the exceptions, so a video or image extension added to the header needs a
  // proxy until it is added here too. Now "a.webm" and "a.heic" need one, while "a.mov" and
  // "a.webp" do not.
  static constexpr std::array<std::string_view, 3> kNativeVideo = {"mp4", "m4v", "mov"};
  static constexpr std::array<std::string_view, 7> kNativeImage = {"png",  "jpg", "jpeg", "gif",
                                                                   "webp", "bmp", "avif"};
  const auto kind = kindOf(nameOrPath);
  // Unaccepted files answer false, so false alone does not mean the preview can show the file.
  if (!kind) return false;
  const std::string ext = extOf(nameOrPath);
  if (*kind == MediaKind::Video) return !contains(kNativeVideo, ext);
  if (*kind == MediaKind::Image) return !contains(kNativeImage, ext);
  return false;
}

std::string extAlternation(MediaKind kind) {
  if (kind == MediaKind::Video) return joined(VIDEO_EXTS, "|");
  if (kind == MediaKind::Image) return joined(IMAGE_EXTS, "|");
  // A subtitle kind also ends up here and receives the audio list.
  return joined(AUDIO_EXTS, "|");
}

std::string acceptedKindsText() {
  return "video (" + joined(VIDEO_EXTS, ", ") + "), image (" + joined(IMAGE_EXTS, ", ") +
         "), audio (" + joined(AUDIO_EXTS, ", ") + ") or subtitle (" + joined(SUBTITLE_EXTS, ", ") +
         ")";
}

}  // namespace rk::media
