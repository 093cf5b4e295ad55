// Media a tool hands to the assistant's model: a tool writes the file inside the project folder
// and lists these records under `_attachments` in its result; the agent loop moves them into the
// model's input.
#pragma once
#include <optional>
#include <string>

#include "lib/json.h"

namespace rk::tools {

enum class AttachmentKind { Image, Video, Audio };
// "image", "video", "audio".
const char* attachmentKindName(AttachmentKind kind);

struct Attachment {
  std::string path;  // absolute, inside the project folder
  AttachmentKind kind = AttachmentKind::Image;
  std::string caption;
  std::optional<double> fps;  // video only: the sampling rate the model should use

  // {path, kind, caption, fps?}: `fps` only when given.
  Json toJson() const;
};

Attachment imageAttachment(std::string path, std::string caption = "");
Attachment videoAttachment(std::string path, std::string caption = "",
                           std::optional<double> fps = std::nullopt);
Attachment audioAttachment(std::string path, std::string caption = "");

// The key a result lists its attachments under.
inline constexpr const char* ATTACHMENTS_KEY = "_attachments";

}  // namespace rk::tools
