// ffmpeg and ffprobe describe every input and output they open, and with it the file's tags: a
// "Metadata:" block under the file, each stream, chapter and program (title, artist, comment, a
// phone's model and owner, its location), and a "Chapters:" block with each chapter's title. A
// helper's text that leaves the editor goes without them.
#pragma once
#include <string>
#include <string_view>

namespace rk {

// The text without its tag blocks: each "Metadata:" or "Chapters:" line and the lines indented
// below it. A log level's or a context's "[...] " prefix is read past. Everything else stays
// byte for byte; linear in the text's length.
std::string withoutTagBlocks(std::string_view text);

}  // namespace rk
