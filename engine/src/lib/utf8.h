// Lenient UTF-8 decoding for output we do not control (helper programs): every invalid sequence
// becomes U+FFFD, so one stray byte never hides the text around it.
#pragma once
#include <string>
#include <string_view>

namespace rk {

// Appends one code point as UTF-8; half of a surrogate pair, alone, becomes U+FFFD.
void appendUtf8(std::string& out, char32_t c);

// Decodes a whole buffer.
std::string decodeUtf8Lenient(std::string_view bytes);

// Decodes a stream chunk by chunk. A sequence split across two chunks is held back until its end
// arrives, so chunk boundaries never turn a valid character into U+FFFD.
class Utf8StreamDecoder {
 public:
  std::string feed(std::string_view chunk);
  // Whatever is still held back, decoded (an unfinished sequence becomes U+FFFD).
  std::string finish();

 private:
  std::string pending_;
};

}  // namespace rk
