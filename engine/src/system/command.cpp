#include "system/command.h"

#include <vector>

#include "lib/tag_blocks.h"
#include "lib/utf8.h"
#include "store/paths.h"

namespace rk {

std::string stderrExcerpt(std::string_view raw, std::size_t max) {
  // The tags go before the cut: cut first, a block's lines could be left without their header.
  const std::string text = trim(withoutTagBlocks(raw));
  // Count characters, not bytes, and never cut inside one.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  const std::size_t count = starts.size();
  if (count <= max) return text;
  const std::size_t head = (max * 6 + 9) / 10;  // ceil(0.6 * max)
  const std::size_t tail = max - head;
  const std::size_t cut = count - head - tail;
  std::string out = text.substr(0, starts[head]);
  out += "\n\xE2\x80\xA6[" + std::to_string(cut) + " chars elided]\xE2\x80\xA6\n";
  out += text.substr(starts[count - tail]);
  return out;
}

std::string decodeCommandOutput(std::string_view bytes) {
  return decodeUtf8Lenient(bytes);
}

std::string decodeCommandOutput(const Json& out) {
  if (out.is_string()) return out.get<std::string>();
  if (out.is_null()) return "";
  if (out.is_array()) {
    std::string bytes;
    for (const auto& v : out) {
      if (!v.is_number_integer()) return out.dump();
      bytes.push_back(static_cast<char>(v.get<int>() & 0xFF));
    }
    return decodeUtf8Lenient(bytes);
  }
  return out.dump();
}

}  // namespace rk
