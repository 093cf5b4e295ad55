// The one list of the media file extensions the editor accepts, by kind, and of what the preview
// shows without a generated substitute. Every media path (import, placement, the library view,
// proxies) asks here, so a file is never accepted by one and silently ignored by another.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace rk::media {

enum class MediaKind { Video, Image, Audio, Subtitle };

// "video", "image", "audio" or "subtitle".
std::string_view kindName(MediaKind kind);
std::optional<MediaKind> kindFromName(std::string_view name);

// Lower case, without the dot, in this order.
inline constexpr std::array<std::string_view, 6> VIDEO_EXTS = {"mp4",  "m4v", "mov",
                                                               "webm", "mkv", "avi"};
inline constexpr std::array<std::string_view, 11> IMAGE_EXTS = {
    "png", "jpg", "jpeg", "gif", "webp", "bmp", "avif", "tif", "tiff", "heic", "heif"};
inline constexpr std::array<std::string_view, 12> AUDIO_EXTS = {
    "mp3", "wav", "m4a", "aac", "flac", "ogg", "oga", "opus", "aiff", "aif", "aifc", "caf"};
inline constexpr std::array<std::string_view, 2> SUBTITLE_EXTS = {"srt", "vtt"};

// The last path segment's extension after its last dot, lower case, without the dot; "" when
// there is none or the dot starts the segment (".mp4" is a hidden file, not an extension). Both
// slash kinds separate segments.
std::string extOf(std::string_view nameOrPath);

// The kind of the name's extension, or nothing when it is not accepted media. A library id has
// no extension, so never ask this of a clip's media_ref.
std::optional<MediaKind> kindOf(std::string_view nameOrPath);
bool isMediaFile(std::string_view nameOrPath);

// Video, image and audio can become timeline clips; a subtitle file is read into captions.
bool isPlaceable(MediaKind kind);

// The preview reads ISO base media video (mp4, m4v, mov) and the images a browser decodes (png,
// jpg, jpeg, gif, webp, bmp, avif); any other video or image needs a generated proxy. Audio
// never does: its windows are conformed by ffmpeg.
bool needsPreviewProxy(std::string_view nameOrPath);

// The kind's extensions joined by "|" ("mp4|m4v|mov|webm|mkv|avi"); image gives the image list,
// video the video list, any other kind the audio list.
std::string extAlternation(MediaKind kind);

// "video, image, audio or subtitle (mp4, m4v, ...; png, ...; ...; srt, vtt)": what a refusal of an
// unknown extension lists.
std::string acceptedKindsText();

}  // namespace rk::media
