/*
 * Builds the records for media handed to the model and turns them into JSON; only the video
 * builder accepts a sampling rate.
 */
#include "tools/host/attachments.h"

namespace rk::tools {

const char* attachmentKindName(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::Image:
      return "image";
    case AttachmentKind::Video:
      return "video";
    case AttachmentKind::Audio:
      return "audio";
  }
  // Reached only for a value outside the enum. Without a default label, compilers can warn when a
  // new kind has no case.
  return "image";
}

Json Attachment::toJson() const {
  Json out{{"path", path}, {"kind", attachmentKindName(kind)}, {"caption", caption}};
  if (fps) out["fps"] = *fps;
  return out;
}

Attachment imageAttachment(std::string path, std::string caption) {
  return Attachment{std::move(path), AttachmentKind::Image, std::move(caption), std::nullopt};
}

Attachment videoAttachment(std::string path, std::string caption, std::optional<double> fps) {
  return Attachment{std::move(path), AttachmentKind::Video, std::move(caption), fps};
}

Attachment audioAttachment(std::string path, std::string caption) {
  return Attachment{std::move(path), AttachmentKind::Audio, std::move(caption), std::nullopt};
}

}  // namespace rk::tools
