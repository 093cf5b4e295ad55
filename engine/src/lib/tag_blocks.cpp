#include "lib/tag_blocks.h"

namespace rk {

namespace {

// Where a line's words begin, past its "[info] " or "[mov @ 0x5f1c] " prefixes, and how deep the
// line is indented there.
struct Indent {
  std::size_t depth = 0;
  std::size_t words = 0;
};

Indent indentOf(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == '[') {
    const std::size_t close = line.find("] ", i);
    if (close == std::string_view::npos) break;
    i = close + 2;
  }
  const std::size_t from = i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return {i - from, i};
}

bool opensTagBlock(std::string_view line, const Indent& at) {
  std::string_view words = line.substr(at.words);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '))
    words.remove_suffix(1);
  return words == "Metadata:" || words == "Chapters:";
}

bool blank(std::string_view line, const Indent& at) {
  for (std::size_t i = at.words; i < line.size(); ++i)
    if (line[i] != '\n' && line[i] != '\r' && line[i] != ' ' && line[i] != '\t') return false;
  return true;
}

}  // namespace

std::string withoutTagBlocks(std::string_view text) {
  if (text.find("Metadata:") == std::string_view::npos &&
      text.find("Chapters:") == std::string_view::npos)
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  bool skipping = false;
  std::size_t blockDepth = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    start = end;
    const Indent at = indentOf(line);
    // A tag's value may run over lines: each goes on indented below the block's header.
    if (skipping && at.depth > blockDepth && !blank(line, at)) continue;
    skipping = false;
    if (opensTagBlock(line, at)) {
      skipping = true;
      blockDepth = at.depth;
      continue;
    }
    out.append(line);
  }
  return out;
}

}  // namespace rk
