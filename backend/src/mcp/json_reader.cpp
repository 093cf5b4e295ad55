#include "mcp/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>

#include "lib/utf8.h"

namespace rk::mcp {

std::string JsonReadError::message() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

struct Failure {
  JsonReadError error;
};
struct Abandoned {};
struct TooLarge {};

// How many values are read between two asks whether the reading is still wanted.
constexpr std::size_t VALUES_PER_ASK = 4096;

// Recursive descent over the bytes. Faults about the byte just consumed are placed at the current
// index; faults about the next byte (or the end) one past it, so an empty text reports column 0
// and "{} x" reports the "x" at column 4.
class Reader {
 public:
  Reader(std::string_view text, const std::function<bool()>& stillWanted, std::size_t maxValues)
      : s_(text), stillWanted_(stillWanted), valuesLeft_(maxValues) {}

  Json readDocument() {
    Json value = readValue();
    if (skipWhiteSpace()) throw peekError("trailing characters");
    return value;
  }

 private:
  std::string_view s_;
  const std::function<bool()>& stillWanted_;
  std::size_t valuesSinceAsked_ = 0;
  std::size_t valuesLeft_;
  std::size_t i_ = 0;
  int remainingDepth_ = MAX_JSON_DEPTH + 1;

  Failure errorAt(std::size_t index, const char* description) const {
    std::size_t lineStart = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < index; ++k) {
      if (s_[k] == '\n') {
        ++line;
        lineStart = k + 1;
      }
    }
    return Failure{JsonReadError{description, line, index - lineStart}};
  }
  Failure error(const char* description) const { return errorAt(i_, description); }
  Failure peekError(const char* description) const {
    return errorAt(std::min(s_.size(), i_ + 1), description);
  }

  std::optional<char> peek() const {
    if (i_ < s_.size()) return s_[i_];
    return std::nullopt;
  }
  char peekOrNull() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  std::optional<char> next() {
    if (i_ < s_.size()) return s_[i_++];
    return std::nullopt;
  }

  std::optional<char> skipWhiteSpace() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++i_;
    }
    return std::nullopt;
  }

  Json readValue() {
    if (valuesLeft_-- == 0) throw TooLarge{};
    if (stillWanted_ && ++valuesSinceAsked_ == VALUES_PER_ASK) {
      valuesSinceAsked_ = 0;
      if (!stillWanted_()) throw Abandoned{};
    }
    auto c = skipWhiteSpace();
    if (!c) throw peekError("EOF while parsing a value");
    switch (*c) {
      case 'n':
        ++i_;
        readIdent("ull");
        return nullptr;
      case 't':
        ++i_;
        readIdent("rue");
        return true;
      case 'f':
        ++i_;
        readIdent("alse");
        return false;
      case '-':
        ++i_;
        return readNumber(false);
      case '"':
        ++i_;
        return readString();
      case '[':
      case '{': {
        if (--remainingDepth_ == 0) throw peekError("recursion limit exceeded");
        ++i_;
        Json value = *c == '[' ? readArray() : readObject();
        ++remainingDepth_;
        return value;
      }
      default:
        if (*c >= '0' && *c <= '9') return readNumber(true);
        throw peekError("expected value");
    }
  }

  void readIdent(const char* rest) {
    for (const char* p = rest; *p; ++p) {
      auto c = next();
      if (!c) throw error("EOF while parsing a value");
      if (*c != *p) throw error("expected ident");
    }
  }

  Json readArray() {
    Json array = Json::array();
    bool first = true;
    for (;;) {
      auto c = skipWhiteSpace();
      if (c == ']') {
        ++i_;
        return array;
      }
      if (c == ',' && !first) {
        ++i_;
        c = skipWhiteSpace();
        if (c == ']') throw peekError("trailing comma");
        if (!c) throw peekError("EOF while parsing a value");
      } else if (c && first) {
        first = false;
      } else if (c) {
        throw peekError("expected `,` or `]`");
      } else {
        throw peekError("EOF while parsing a list");
      }
      array.push_back(readValue());
    }
  }

  // Members are appended to the object's own list, and a repeated key is found through an index of
  // its own: the ordered object's lookup walks every member, which made a body of many keys
  // quadratic (80,000 keys took seconds on a connection thread).
  Json readObject() {
    Json object = Json::object();
    auto& members = membersOf(object);
    std::unordered_map<std::string, std::size_t> where;
    bool first = true;
    for (;;) {
      auto c = skipWhiteSpace();
      if (c == '}') {
        ++i_;
        return object;
      }
      if (c == ',' && !first) {
        ++i_;
        c = skipWhiteSpace();
      } else if (c && first) {
        first = false;
      } else if (c) {
        throw peekError("expected `,` or `}`");
      } else {
        throw peekError("EOF while parsing an object");
      }
      if (!c) throw peekError("EOF while parsing a value");
      if (*c == '}') throw peekError("trailing comma");
      if (*c != '"') throw peekError("key must be a string");
      ++i_;
      std::string key = readString();
      auto colon = skipWhiteSpace();
      if (!colon) throw peekError("EOF while parsing an object");
      if (*colon != ':') throw peekError("expected `:`");
      ++i_;
      Json value = readValue();
      // A repeated key keeps its first place and takes the last value.
      auto [at, fresh] = where.try_emplace(key, members.size());
      if (fresh) {
        members.emplace_back(std::move(key), std::move(value));
      } else {
        members[at->second].second = std::move(value);
      }
    }
  }

  std::uint32_t readHexEscape() {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      throw error("EOF while parsing a string");
    }
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) throw error("invalid escape");
      n = n * 16 + static_cast<std::uint32_t>(digit);
    }
    return n;
  }

  void readUnicodeEscape(std::string& out) {
    std::uint32_t n1 = readHexEscape();
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) throw error("lone leading surrogate in hex escape");
    if (n1 < 0xD800 || n1 > 0xDBFF) {
      appendUtf8(out, n1);
      return;
    }
    for (char expected : {'\\', 'u'}) {
      auto c = peek();
      if (!c) throw error("EOF while parsing a string");
      ++i_;
      if (*c != expected) throw error("unexpected end of hex escape");
    }
    std::uint32_t n2 = readHexEscape();
    if (n2 < 0xDC00 || n2 > 0xDFFF) throw error("lone leading surrogate in hex escape");
    appendUtf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  }

  std::string readString() {
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) throw error("EOF while parsing a string");
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        ++i_;
        throw error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      ++i_;
      if (c != '\\') {
        out += c;
        continue;
      }
      auto e = next();
      if (!e) throw error("EOF while parsing a string");
      switch (*e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          readUnicodeEscape(out);
          break;
        default:
          throw error("invalid escape");
      }
    }
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // Integers that fit 64 bits stay integers; everything else becomes a double, and a double
  // too large to hold is "number out of range".
  Json readNumber(bool positive) {
    std::size_t start = positive ? i_ : i_ - 1;
    auto first = next();
    if (!first) throw error("EOF while parsing a value");
    if (*first == '0') {
      if (isDigit(peekOrNull())) throw peekError("invalid number");
    } else if (!isDigit(*first)) {
      throw error("invalid number");
    }
    while (isDigit(peekOrNull())) ++i_;
    bool integral = true;
    if (peekOrNull() == '.') {
      integral = false;
      ++i_;
      bool digits = false;
      while (isDigit(peekOrNull())) {
        ++i_;
        digits = true;
      }
      if (!digits) {
        if (peek()) throw peekError("invalid number");
        throw peekError("EOF while parsing a value");
      }
    }
    if (peekOrNull() == 'e' || peekOrNull() == 'E') {
      integral = false;
      ++i_;
      if (peekOrNull() == '+' || peekOrNull() == '-') ++i_;
      auto d = next();
      if (!d) throw error("EOF while parsing a value");
      if (!isDigit(*d)) throw error("invalid number");
      while (isDigit(peekOrNull())) ++i_;
    }
    std::string_view text = s_.substr(start, i_ - start);
    if (integral) {
      if (positive) {
        std::uint64_t u = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), u);
        if (ec == std::errc() && p == text.data() + text.size()) return u;
      } else {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec == std::errc() && p == text.data() + text.size()) {
          if (v == 0) return -0.0;
          return v;
        }
      }
    }
    double d = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range) {
      if (overflows(text)) throw error("number out of range");
      return positive ? 0.0 : -0.0;
    }
    if (ec != std::errc() || std::isinf(d)) throw error("number out of range");
    return d;
  }

  // Whether a number that does not fit a double is too large (rather than too small).
  static bool overflows(std::string_view text) {
    long long magnitude = 0;  // decimal exponent of the first significant digit
    bool seenSignificant = false, afterPoint = false;
    std::size_t k = 0;
    if (k < text.size() && text[k] == '-') ++k;
    for (; k < text.size() && text[k] != 'e' && text[k] != 'E'; ++k) {
      char c = text[k];
      if (c == '.') {
        afterPoint = true;
        continue;
      }
      if (!seenSignificant && c == '0') {
        if (afterPoint) --magnitude;
        continue;
      }
      if (!seenSignificant) {
        seenSignificant = true;
        if (afterPoint) --magnitude;
      } else if (!afterPoint) {
        ++magnitude;
      }
    }
    long long exponent = 0;
    if (k < text.size()) {
      ++k;
      bool negative = false;
      if (text[k] == '+' || text[k] == '-') negative = text[k++] == '-';
      for (; k < text.size(); ++k) {
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[k] - '0');
      }
      if (negative) exponent = -exponent;
    }
    return seenSignificant && magnitude + exponent > 0;
  }
};

}  // namespace

std::variant<Json, JsonReadError, JsonReadAbandoned, JsonReadTooLarge> readJsonText(
    std::string_view text, const std::function<bool()>& stillWanted, std::size_t maxValues) {
  try {
    return Reader(text, stillWanted, maxValues).readDocument();
  } catch (const Failure& failure) {
    return failure.error;
  } catch (const Abandoned&) {
    return JsonReadAbandoned{};
  } catch (const TooLarge&) {
    return JsonReadTooLarge{};
  }
}

}  // namespace rk::mcp
