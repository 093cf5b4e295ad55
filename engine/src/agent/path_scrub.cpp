#include "agent/path_scrub.h"

#include "lib/tag_blocks.h"
#include "lib/utf8.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace rk::agent {

namespace {

constexpr std::size_t NONE = std::string_view::npos;

struct CodePoint {
  char32_t value = 0;
  std::size_t size = 1;
};

// Lenient: a byte that does not begin a whole sequence is a character of its own, so broken text
// is scanned like any other.
CodePoint codePointAt(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return {lead, 1};
  const std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (size == 0 || i + size > s.size()) return {0xFFFD, 1};
  char32_t value = lead & (0x7F >> size);
  for (std::size_t k = 1; k < size; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, size};
}

// Where the character that ends at i begins.
std::size_t startBefore(std::string_view s, std::size_t i) {
  std::size_t k = i - 1;
  while (k > 0 && i - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  return k + codePointAt(s, k).size == i ? k : i - 1;
}

char32_t codePointBefore(std::string_view s, std::size_t i) {
  if (i == 0) return 0;
  const std::size_t k = startBefore(s, i);
  const CodePoint cp = codePointAt(s, k);
  return k + cp.size == i ? cp.value : 0xFFFD;
}

constexpr bool isAsciiLetter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool isAsciiLetterOrDigit(char32_t c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9');
}

// A mark adds to the character before it: an accent written apart ("e" and an accent is "é"),
// an emoji's presentation selector ("➡️").
bool isMark(char32_t c) {
  return c >= 0x80 && (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

// A letter or digit of any script, or a mark (which belongs to one inside a word).
bool isLetterOrDigit(char32_t c) {
  if (c < 0x80) return isAsciiLetterOrDigit(c);
  return u_isalnum(static_cast<UChar32>(c)) || isMark(c);
}

// ASCII letters, digits, "_" and ".".
constexpr std::array<bool, 128> ASCII_WORD = [] {
  std::array<bool, 128> word{};
  for (char32_t c = 0; c < 128; ++c) word[c] = isAsciiLetterOrDigit(c) || c == '_' || c == '.';
  return word;
}();

// Part of a word in any script: a path never opens right after one ("kites.com/home/sale",
// "and/or"), so a web address keeps its path and prose keeps its slashes.
bool isWordChar(char32_t c) {
  return c < 0x80 ? ASCII_WORD[c] : isLetterOrDigit(c);
}

bool isSeparator(char32_t c) {
  return c == '/' || c == '\\';
}

bool isBlank(char32_t c) {
  return c == ' ' || c == '\t';
}

bool endsLine(char32_t c) {
  return c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// A line's end, or a character no folder name holds on the systems paths come from.
bool endsAnyPath(char32_t c) {
  return endsLine(c) || c == '"' || c == '<' || c == '>' || c == '|';
}

bool isQuote(char32_t c) {
  switch (c) {
    case '\'':
    case '`':
    case 0x2018:  // ‘ ’ ‚
    case 0x2019:
    case 0x201A:
    case 0x201C:  // “ ” „
    case 0x201D:
    case 0x201E:
    case 0x00AB:  // « »
    case 0x00BB:
    case 0x2039:  // ‹ ›
    case 0x203A:
    case 0x300C:  // 「 」 『 』
    case 0x300D:
    case 0x300E:
    case 0x300F:
    case 0xFF02:  // ＂
      return true;
    default:
      return false;
  }
}

// A full-width comma, stop or colon, written with no blank after it: read bare, a path ends there.
bool endsCjkClause(char32_t c) {
  return c == 0x3001 || c == 0x3002 || c == 0xFF0C || c == 0xFF0E || c == 0xFF1A || c == 0xFF1B ||
         c == 0xFF01 || c == 0xFF1F;
}

// A full-width or CJK bracket: read bare, a path ends at one it did not open.
bool isWideBracket(char32_t c) {
  switch (c) {
    case 0xFF08:  // （ ）
    case 0xFF09:
    case 0xFF3B:  // ［ ］
    case 0xFF3D:
    case 0xFF5B:  // ｛ ｝
    case 0xFF5D:
    case 0x3008:  // 〈 〉 《 》
    case 0x3009:
    case 0x300A:
    case 0x300B:
    case 0x3010:  // 【 】 〔 〕 〖 〗
    case 0x3011:
    case 0x3014:
    case 0x3015:
    case 0x3016:
    case 0x3017:
      return true;
    default:
      return false;
  }
}

// No character at all (a text may hold NUL).
constexpr char32_t NO_CHAR = 0xFFFFFFFF;

// What closes a path that opens right after `open`; brackets nest.
struct Wrapper {
  char32_t close = NO_CHAR;
  char32_t alsoClose = NO_CHAR;
  char32_t nests = NO_CHAR;
};

std::optional<Wrapper> wrapperOpenedBy(char32_t open) {
  switch (open) {
    case '`':
    case '\'':
    case '"':
    case 0x2019:  // ’…’
    case 0x201D:  // ”…”
      return Wrapper{open};
    case '<':
      return Wrapper{'>'};
    case '(':
      return Wrapper{')', NO_CHAR, '('};
    case '[':
      return Wrapper{']', NO_CHAR, '['};
    case '{':
      return Wrapper{'}', NO_CHAR, '{'};
    case 0x2018:  // ‘…’
      return Wrapper{0x2019};
    case 0x201C:  // “…”
      return Wrapper{0x201D};
    case 0x201A:  // ‚…‘ or ‚…’
      return Wrapper{0x2018, 0x2019};
    case 0x201E:  // „…“ or „…”
      return Wrapper{0x201C, 0x201D};
    case 0x00AB:  // «…»
      return Wrapper{0x00BB};
    case 0x00BB:  // »…«
      return Wrapper{0x00AB};
    case 0x2039:  // ‹…›
      return Wrapper{0x203A};
    case 0x203A:  // ›…‹
      return Wrapper{0x2039};
    case 0x300C:  // 「…」
      return Wrapper{0x300D};
    case 0x300E:  // 『…』
      return Wrapper{0x300F};
    case 0xFF02:  // ＂…＂
      return Wrapper{0xFF02};
    case 0xFF08:  // （…）
      return Wrapper{0xFF09, NO_CHAR, 0xFF08};
    case 0xFF3B:  // ［…］
      return Wrapper{0xFF3D, NO_CHAR, 0xFF3B};
    case 0xFF5B:  // ｛…｝
      return Wrapper{0xFF5D, NO_CHAR, 0xFF5B};
    case 0x3008:  // 〈…〉
      return Wrapper{0x3009};
    case 0x300A:  // 《…》
      return Wrapper{0x300B};
    case 0x3010:  // 【…】
      return Wrapper{0x3011};
    case 0x3014:  // 〔…〕
      return Wrapper{0x3015};
    case 0x3016:  // 〖…〗
      return Wrapper{0x3017};
    default:
      return std::nullopt;
  }
}

// Guillemets stand apart from what they quote in French: "« /home/a/x.mp4 »".
bool isGuillemet(char32_t c) {
  return c == 0x00AB || c == 0x00BB || c == 0x2039 || c == 0x203A;
}

bool isSpaceBeforeGuillemet(char32_t c) {
  return c == ' ' || c == 0x00A0 || c == 0x202F;
}

const std::array<std::string_view, 15> ROOTS = {
    "Users", "home", "root", "var",  "tmp", "private",      "Volumes", "mnt",
    "media", "opt",  "srv",  "data", "etc", "Applications", "Library"};

// The folders at the top of this machine's file system (/usr, /run, /snap, ...), read once: a
// path under one names a real place here ("/run/media/ann/USB/a.mp4"), where prose ("/r/kites")
// and a site's path ("/en/docs") name none.
bool isTopFolder(std::string_view name) {
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code isDir;
      if (std::filesystem::is_directory(it->path(), isDir)) out.insert(it->path().filename());
    }
    return out;
  }();
  return names.count(name) > 0;
}

bool isTrailingPunctuation(char c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == '*';
}

// A file's name: something after a dot that is not its first character, one to four letters or
// digits beginning with a letter ("cut.mp4", "IMG_1.MOV", "(1).mov"). Nothing lies below a file.
bool looksLikeFileName(std::string_view segment) {
  while (!segment.empty() && (segment.back() == '\'' || segment.back() == ')'))
    segment.remove_suffix(1);
  const auto dot = segment.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = segment.substr(dot + 1);
  if (ext.empty() || ext.size() > 4 || !isAsciiLetter(static_cast<unsigned char>(ext[0])))
    return false;
  for (const char c : ext) {
    if (!isAsciiLetterOrDigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A letter of a script whose sentences run on from a word without a blank: Chinese, Japanese,
// Thai and their neighbours, and a Korean particle ("b.mp4을").
bool gluesToWords(char32_t c) {
  if (c < 0x80) return false;
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(static_cast<UChar32>(c), &status)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_HANGUL:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
      return true;
    default:
      return false;
  }
}

bool asciiLowerIs(std::string_view s, std::size_t at, std::string_view word) {
  if (at + word.size() > s.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char c = s[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

// One pass over the text. A path, once it opens, is read two ways at once (bare, and inside the
// wrapper that opened it, when one did); each reading that finds where the path reaches keeps the
// separators up to there, and the path ends when neither reading goes on. What is kept is cut out
// when the path ends, leaving its base name, so nothing is ever read twice.
class PathScrub {
 public:
  // `original` is the text as given when `text` is it with full-width separators written as
  // ASCII ones; `origin` maps each of text's offsets (and its end) to original's.
  explicit PathScrub(std::string_view text, std::string_view original = {},
                     const std::vector<std::size_t>* origin = nullptr)
      : s_(text), original_(origin ? original : text), origin_(origin) {}

  // The text with every path cut down to its base name, and where the base names that are a
  // file's name stand in it.
  struct Result {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> fileNames;
  };

  Result run() {
    for (std::size_t i = 0; i < s_.size();) {
      // Most of a text is characters that begin nothing and, inside a path's word, change
      // nothing: passed over at once.
      const auto byte = static_cast<unsigned char>(s_[i]);
      if (byte < 0x80 && !mayBegin(byte) &&
          (!inPath_ || (wordStart_ != NONE && isAsciiLetterOrDigit(byte)))) {
        note(byte);
        ++i;
        continue;
      }
      const CodePoint cp = codePointAt(s_, i);
      opensAt(i);
      if (inPath_) step(i, cp);
      note(cp.value);
      i += cp.size;
    }
    if (inPath_) {
      endWord(s_.size(), WordEnd::PathsEnd);
      finish();
    }
    return {withoutCuts(), fileNamesInOutput()};
  }

 private:
  struct Run {
    std::size_t from = NONE;
    std::size_t to = NONE;
  };

  // Where a word of the path ends: at a blank, where no path goes on (a line's or the text's end,
  // a character no folder name holds), or at anything else (a quote, a bracket, another path).
  enum class WordEnd { Blank, PathsEnd, Other };

  // A byte of a folder's name (any byte of a character beyond ASCII is one).
  bool nameCharAt(std::size_t k) const {
    if (k >= s_.size()) return false;
    const auto c = static_cast<unsigned char>(s_[k]);
    return c >= 0x80 || (!isSeparator(c) && !isBlank(c) && !endsAnyPath(c));
  }

  // "/" and a known root or a top folder of this machine, then another separator.
  bool rootAt(std::size_t i) const {
    std::size_t j = i + 1;
    while (j < s_.size() && j - i <= 256 && nameCharAt(j)) ++j;
    const bool slash = j < s_.size() && (s_[j] == '/' || s_.compare(j, 2, "\\/") == 0);
    if (j == i + 1 || !slash) return false;
    const std::string_view name = s_.substr(i + 1, j - i - 1);
    for (const std::string_view root : ROOTS)
      if (name == root) return true;
    return isTopFolder(name);
  }

  // "/name" or "host/name" after "file://".
  bool fileAddressPathAt(std::size_t i) const {
    std::size_t j = i;
    while (j < s_.size() && j - i <= 255 && nameCharAt(j)) ++j;
    return j < s_.size() && s_[j] == '/' && nameCharAt(j + 1);
  }

  // "\\server\": a share.
  // "\\server\": a share (its backslashes doubled in JSON text).
  bool shareAt(std::size_t i) const {
    std::size_t j = i;
    while (j < s_.size() && s_[j] == '\\') ++j;
    if (j - i < 2 || !nameCharAt(j)) return false;
    const std::size_t name = j;
    while (nameCharAt(j) && j - name <= 256) ++j;
    return j < s_.size() && s_[j] == '\\';
  }

  // "~/", "~\\" (JSON's "~\\/" among them) or "~name/" (another account's home), then a name.
  bool tildeAt(std::size_t i) const {
    std::size_t j = i + 1;
    if (j < s_.size() && isAsciiLetter(static_cast<unsigned char>(s_[j]))) {
      while (j < s_.size() && j - i <= 33 &&
             (isAsciiLetterOrDigit(static_cast<unsigned char>(s_[j])) || s_[j] == '.' ||
              s_[j] == '-' || s_[j] == '_'))
        ++j;
      if (j >= s_.size() || s_[j] != '/') return false;
    }
    if (j >= s_.size() || !isSeparator(static_cast<unsigned char>(s_[j]))) return false;
    while (j < s_.size() && isSeparator(static_cast<unsigned char>(s_[j]))) ++j;
    return nameCharAt(j);
  }

  // Where the wrapper of a path opening at i would stand, when a path opens there; else NONE.
  std::size_t pathOpensAt(std::size_t i, bool mayOpen, bool shareMayOpen) const {
    const char c = s_[i];
    // A file address's path, its host (and user) included: "file:///Users/...",
    // "smb://nas/ann/...", "sftp://ann@nas/home/..." (its wrapper stands before the scheme).
    if (i >= 3 && s_[i - 1] == '/' && s_[i - 2] == '/' && s_[i - 3] == ':') {
      const std::size_t scheme = fileSchemeBefore(i - 3);
      if (scheme != NONE && fileAddressPathAt(i)) return scheme;
    }
    if (c == '\\' && shareMayOpen && shareAt(i)) return i;
    if (!mayOpen) return NONE;
    if (c == '/') return rootAt(i) ? i : NONE;
    if (c == '\\' && s_.compare(i + 1, 1, "/") == 0) return rootAt(i + 1) ? i : NONE;
    if (c == '~') return tildeAt(i) ? i : NONE;
    if (isAsciiLetter(static_cast<unsigned char>(c)) && s_.compare(i + 1, 1, ":") == 0 &&
        i + 2 < s_.size() && isSeparator(static_cast<unsigned char>(s_[i + 2]))) {
      std::size_t j = i + 2;
      while (j < s_.size() && isSeparator(static_cast<unsigned char>(s_[j]))) ++j;
      if (nameCharAt(j)) return i;
    }
    return NONE;
  }

  // Where a scheme whose addresses name files on a machine or a share ("file", "smb", "sftp",
  // "afp", "nfs") begins, when one ends at `colon`; else NONE.
  std::size_t fileSchemeBefore(std::size_t colon) const {
    std::size_t k = colon;
    while (k > 0 && colon - k < 4 && isAsciiLetter(static_cast<unsigned char>(s_[k - 1]))) --k;
    if (k > 0 && isAsciiLetterOrDigit(static_cast<unsigned char>(s_[k - 1]))) return NONE;
    return isFileScheme(s_.substr(k, colon - k)) ? k : NONE;
  }

  static bool isFileScheme(std::string_view name) {
    for (const std::string_view scheme : {"file", "smb", "sftp", "afp", "nfs"})
      if (name.size() == scheme.size() && asciiLowerIs(name, 0, scheme)) return true;
    return false;
  }

  // A web address's scheme ("https://", but not "file://") or "www." at i.
  bool webAddressAt(std::size_t i) const {
    if (asciiLowerIs(s_, i, "www.")) return true;
    if (!isAsciiLetter(static_cast<unsigned char>(s_[i]))) return false;
    std::size_t j = i + 1;
    while (j < s_.size() && j - i <= 32 &&
           (isAsciiLetterOrDigit(static_cast<unsigned char>(s_[j])) || s_[j] == '+' ||
            s_[j] == '-' || s_[j] == '.'))
      ++j;
    return s_.compare(j, 3, "://") == 0 && !isFileScheme(s_.substr(i, j - i));
  }

  std::size_t wordEnd(std::size_t i) const {
    while (i < s_.size()) {
      const CodePoint cp = codePointAt(s_, i);
      if (isBlank(cp.value) || endsAnyPath(cp.value) || isQuote(cp.value) ||
          isWideBracket(cp.value))
        break;
      i += cp.size;
    }
    return i;
  }

  // A small letter, or a letter of a script without capitals ("没有", "동영상").
  bool startsWithSmall(std::size_t i) const {
    const char32_t c = codePointAt(s_, i).value;
    if (c < 0x80) return c >= 'a' && c <= 'z';
    const auto u = static_cast<UChar32>(c);
    return u_islower(u) || (u_isalpha(u) && !u_isupper(u) && !u_istitle(u));
  }

  bool startsWithCapital(std::size_t i) const {
    const char32_t c = codePointAt(s_, i).value;
    return c < 0x80 ? c >= 'A' && c <= 'Z'
                    : u_isupper(static_cast<UChar32>(c)) || u_istitle(static_cast<UChar32>(c));
  }

  // A "'" or "’" between letters of one script ("Bob's", "Mom’s", "2's") belongs to its word; one
  // before a letter of another script closes a quote glued to the sentence ("打开'/a/b.mp4'失败").
  bool apostropheAt(std::size_t i, const CodePoint& cp) const {
    if (cp.value != '\'' && cp.value != 0x2019) return false;
    if (i + cp.size >= s_.size()) return false;
    const char32_t before = codePointBefore(s_, i);
    const char32_t after = codePointAt(s_, i + cp.size).value;
    if (!isLetterOrDigit(before) || !isLetterOrDigit(after)) return false;
    if (after < 0x80 && before < 0x80) return true;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode a = uscript_getScript(static_cast<UChar32>(after), &status);
    UScriptCode b = uscript_getScript(static_cast<UChar32>(before), &status);
    if (b == USCRIPT_COMMON || b == USCRIPT_INHERITED) b = USCRIPT_LATIN;  // a digit
    return a == b || a == USCRIPT_COMMON || a == USCRIPT_INHERITED;
  }

  std::optional<Wrapper> wrapperBefore(std::size_t at) const {
    if (!isSpaceBeforeGuillemet(codePointBefore(s_, at)))
      return wrapperOpenedBy(codePointBefore(s_, at));
    while (at > 0 && isSpaceBeforeGuillemet(codePointBefore(s_, at))) at = startBefore(s_, at);
    const char32_t c = codePointBefore(s_, at);
    return isGuillemet(c) ? wrapperOpenedBy(c) : std::nullopt;
  }

  // Whether a path or a web address may begin with this character: a drive's letter or a scheme
  // only where a word starts, and a file address's host after its "/".
  bool mayBegin(unsigned char c) const {
    return c == '/' || c == '~' || c == '\\' || before_ == '/' || (isAsciiLetter(c) && !hostRun_);
  }

  // A path or a web address starting at i ends the path being read.
  void opensAt(std::size_t i) {
    if (!mayBegin(static_cast<unsigned char>(s_[i]))) return;
    const bool boundary = !afterHost() && !isSeparator(before_);
    // Inside a web address only a value ("?file=/home/...") may be a path. Inside a path, a colon
    // after a letter that begins the path or one of its names is its drive's ("file:///C:/Users",
    // "path:D:/"); after any other word it is a key's, and a path opens after it ("log:/home/...").
    const bool inAddress = i < addressEnd_;
    const bool afterDrive = inPath_ && before_ == ':' && i >= 2 &&
                            isAsciiLetter(static_cast<unsigned char>(s_[i - 2])) &&
                            (i - 2 == start_ || (i >= 3 && isSeparator(s_[i - 3])));
    // A share's backslashes open one after anything but a separator (no web address holds
    // them), though not inside a path, whose own may be doubled.
    const bool shareMayOpen = !isSeparator(before_) && !afterDrive &&
                              (!inPath_ || (boundary && !beforeWord_)) &&
                              (!inAddress || before_ == '=');
    const std::size_t wrapperAt =
        pathOpensAt(i, boundary && !afterDrive && (!inAddress || before_ == '='), shareMayOpen);
    if (wrapperAt != NONE) {
      if (inPath_) {
        endWord(i, WordEnd::Other);
        finish();
      }
      begin(i, wrapperAt);
      return;
    }
    if (boundary && !inAddress && webAddressAt(i)) {
      if (inPath_) {
        endWord(i, WordEnd::Other);
        finish();
      }
      addressEnd_ = wordEnd(i);
    }
  }

  void begin(std::size_t i, std::size_t wrapperAt) {
    inPath_ = true;
    start_ = i;
    last_ = prev_ = keptLast_ = keptPrev_ = Run{};
    keptTrailing_ = false;
    bare_ = true;
    firstWord_ = true;
    sepSinceKept_ = false;
    properSinceKept_ = false;
    wordsSinceKept_ = 0;
    bareDepth_ = 0;
    wordStart_ = wordSepEnd_ = NONE;
    backslashed_ = wordBackslash_ = false;
    homeSep_ = NONE;
    wordHome_ = proseSinceSep_ = proseCrossed_ = false;
    proseSlash_ = proseSlashConfirmed_ = crossBlocked_ = false;
    wordSeps_ = 0;
    std::optional<Wrapper> w = wrapperBefore(wrapperAt);
    // A path that begins the text or a line may be all it holds (a catalog's path, a tool's
    // "<path>: <error>" line): read as wrapped by the line, which only its end closes. So may a
    // path that a key's ": " or an arrow introduces ("Error: <path>: <error>", "→ <path>").
    if (!w && (wrapperAt == 0 || endsLine(codePointBefore(s_, wrapperAt)) || introduced(wrapperAt)))
      w = Wrapper{};
    wrapped_ = w.has_value();
    wrapper_ = w.value_or(Wrapper{});
    wrapDepth_ = 0;
  }

  void step(std::size_t i, const CodePoint& cp) {
    const char32_t c = cp.value;
    if (wrapped_) {
      if ((c == wrapper_.close || c == wrapper_.alsoClose) && !apostropheAt(i, cp)) {
        if (wrapDepth_ == 0) {
          endWord(i, WordEnd::Other);
          std::size_t end = i;
          while (end > start_ && isBlank(static_cast<unsigned char>(s_[end - 1]))) --end;
          keep(end);
          finish();
          return;
        }
        --wrapDepth_;
      } else if (c == wrapper_.nests) {
        ++wrapDepth_;
      }
    }
    if (endsAnyPath(c)) {
      // Only the bare reading, which judges word by word, goes on past a broken line.
      if (endsLine(c) && bare_ && lineGoesOn(i)) {
        wrapped_ = false;
        endWord(i, WordEnd::Blank);
        if (!bare_) finish();
        return;
      }
      endWord(i, WordEnd::PathsEnd);
      finish();
      return;
    }
    if (isBlank(c)) {
      endWord(i, WordEnd::Blank);
    } else {
      if (wordStart_ == NONE) wordStart_ = i;
      if (isSeparator(c)) {
        separator(i, cp.size);
      } else if (bare_) {
        // Read bare, a path ends at a closing quote or at a bracket it did not open.
        if (c == '(' || c == '[' || c == '{') {
          ++bareDepth_;
        } else if (c == ')' || c == ']' || c == '}') {
          if (bareDepth_ > 0)
            --bareDepth_;
          else
            endWord(i, WordEnd::Other);
        } else if ((isQuote(c) && !apostropheAt(i, cp)) || isWideBracket(c) || endsCjkClause(c)) {
          endWord(i, WordEnd::Other);
        }
      }
    }
    if (!bare_ && !wrapped_) finish();
  }

  void separator(std::size_t i, std::size_t size) {
    if (i == homeSep_) wordHome_ = true;
    // The folder after "home", "Users" or "media" is named after a person: "/home/José da
    // Silva/", "C:\\Users\\张 伟\\". Bare, it runs across blanks to its own separator.
    if (homeSep_ == NONE && last_.to != i && last_.to != NONE && i - last_.to <= 5) {
      const std::string_view folder = s_.substr(last_.to, i - last_.to);
      if ((folder.size() == 4 && (asciiLowerIs(folder, 0, "home"))) ||
          (folder.size() == 5 &&
           (asciiLowerIs(folder, 0, "users") || asciiLowerIs(folder, 0, "media"))))
        homeSep_ = homeFolderEnd(i + size);
    }
    const bool backslash = s_[i] == '\\';
    if (last_.from == NONE) backslashed_ = backslash;
    wordBackslash_ = wordBackslash_ || backslash;
    if (last_.to == i) {
      last_.to = i + size;
    } else {
      prev_ = last_;
      last_ = {i, i + size};
      ++wordSeps_;
    }
    wordSepEnd_ = last_.to;
    sepSinceKept_ = true;
    // A separator inside a bracket opened after the path's first word is prose's: "(see a/b)".
    if (bare_ && !firstWord_ && bareDepth_ > 0) bare_ = false;
  }

  // Where the separator that ends a person's folder beginning at `from` stands: on its line, before
  // any clause's or sentence's end, quote or bracket, and not after a blank (that starts another
  // path); else NONE (a separator run right at `from` is no folder).
  std::size_t homeFolderEnd(std::size_t from) const {
    if (from < s_.size() && isSeparator(static_cast<unsigned char>(s_[from]))) return NONE;
    // A person's name is a few words; a separator between small ASCII words is prose's
    // ("José da Silva and/or 1/2", "José da Silva 没有 音频/视频").
    auto smallAscii = [this](std::size_t k) {
      return k < s_.size() && ((s_[k] >= 'a' && s_[k] <= 'z') || (s_[k] >= '0' && s_[k] <= '9'));
    };
    int words = 1;
    std::size_t wordFrom = from;
    for (std::size_t j = from; j < s_.size() && j - from <= 128;) {
      const CodePoint cp = codePointAt(s_, j);
      const char32_t c = cp.value;
      if (isSeparator(c)) {
        if (j == from || isBlank(static_cast<unsigned char>(s_[j - 1])) || words > 4) return NONE;
        if (words > 1 && smallAscii(wordFrom) && smallAscii(j + 1)) return NONE;
        return j;
      }
      if (endsAnyPath(c) || isQuote(c) || isWideBracket(c) || c == '(' || c == ')' || c == '[' ||
          c == ']' || c == '{' || c == '}')
        return NONE;
      if ((isTrailingPunctuation(static_cast<char>(c < 0x80 ? c : 0)) && c != '*') &&
          (j + 1 >= s_.size() || isBlank(static_cast<unsigned char>(s_[j + 1])))) {
        // "Ana, María/": a comma before one capitalised word that ends at the folder's separator.
        if (c != ',' || !capitalWordToSeparator(j + 1)) return NONE;
      }
      if (isBlank(c) && j + 1 < s_.size() && !isBlank(static_cast<unsigned char>(s_[j + 1]))) {
        ++words;
        wordFrom = j + 1;
      }
      j += cp.size;
    }
    return NONE;
  }

  // Blanks, then one word beginning with a capital that runs to a separator.
  bool capitalWordToSeparator(std::size_t j) const {
    while (j < s_.size() && isBlank(static_cast<unsigned char>(s_[j]))) ++j;
    if (j >= s_.size() || !startsWithCapital(j)) return false;
    for (std::size_t k = j; k < s_.size() && k - j <= 64;) {
      const CodePoint cp = codePointAt(s_, k);
      if (isSeparator(cp.value)) return true;
      if (!isLetterOrDigit(cp.value) && cp.value != '-' && cp.value != '\'') return false;
      k += cp.size;
    }
    return false;
  }

  // A word whose separators may be a folder's: it holds a letter of any script (a date's or a
  // fraction's slashes, "12/16/2026", are no folder's), and what stands before its first separator
  // is no host ("kites.com/help").
  bool folderWord(std::size_t from, std::size_t to) const {
    bool letter = false;
    bool host = true;
    bool dot = false;
    bool beforeSeparator = true;
    for (std::size_t k = from; k < to;) {
      const CodePoint cp = codePointAt(s_, k);
      if (isSeparator(cp.value)) {
        beforeSeparator = false;
      } else if (beforeSeparator) {
        dot = dot || cp.value == '.';
        host = host && cp.value < 0x80 &&
               (isAsciiLetterOrDigit(cp.value) || cp.value == '.' || cp.value == '-');
      }
      letter = letter || (cp.value < 0x80 ? isAsciiLetter(cp.value)
                                          : u_isalpha(static_cast<UChar32>(cp.value)));
      k += cp.size;
    }
    return letter && !(host && dot);
  }

  // A line broken inside a folder's name ("/home/Ana\nMaría/cut.mp4", "/srv/Ana\nMaría López/
  // cut.mp4"): the path's word before the break names no file, and the next line goes on, within
  // a name's few words, to a word that holds a separator and then a file's name in that word or the
  // one after it. The bare reading then judges those words as on one line.
  bool lineGoesOn(std::size_t i) const {
    if (wordStart_ == NONE) return false;
    const std::size_t from = wordSepEnd_ != NONE ? wordSepEnd_ : wordStart_;
    if (looksLikeFileName(s_.substr(from, i - from))) return false;
    if (fileNameEndsAhead(i)) return true;
    std::size_t j = lineBreakAt(i);
    // Bytes: a character beyond ASCII is part of a word.
    auto wordTo = [this](std::size_t k) {
      while (k < s_.size() && std::string_view(" \t\n\r\"<>|").find(s_[k]) == NONE) ++k;
      return k;
    };
    for (int words = 0; words < 4; ++words) {
      while (j < s_.size() && isBlank(static_cast<unsigned char>(s_[j]))) ++j;
      const std::size_t end = wordTo(j);
      if (end == j) return false;
      std::size_t lastSep = NONE;
      for (std::size_t k = j; k < end; ++k)
        if (isSeparator(static_cast<unsigned char>(s_[k]))) lastSep = k;
      if (lastSep != NONE) {
        if (lastSep == j) return false;
        if (looksLikeFileName(s_.substr(lastSep + 1, end - lastSep - 1))) return true;
        if (end >= s_.size() || !isBlank(static_cast<unsigned char>(s_[end]))) return false;
        return looksLikeFileName(s_.substr(lastSep + 1, wordTo(end + 1) - lastSep - 1));
      }
      if (isTrailingPunctuation(s_[end - 1])) return false;
      j = end;
    }
    return false;
  }

  // Whether what stands before `at` introduces a value: a key's colon and a blank ("Error: "), or
  // an arrow ("→", "⇒", "->", "=>").
  bool introduced(std::size_t at) const {
    std::size_t k = at;
    while (k > 0 && isBlank(static_cast<unsigned char>(s_[k - 1]))) --k;
    if (k == 0) return false;
    const char32_t c = codePointBefore(s_, k);
    if (c == ':') return k < at;
    if (c == 0x2192 || c == 0x21D2) return true;
    return c == '>' && k >= 2 && (s_[k - 2] == '-' || s_[k - 2] == '=');
  }

  // Past the line break ("\n" or "\r\n") at i, if one stands there.
  std::size_t lineBreakAt(std::size_t i) const {
    std::size_t j = i;
    if (j < s_.size() && s_[j] == '\r') ++j;
    if (j < s_.size() && s_[j] == '\n') return j + 1;
    return i;
  }

  // Whether the next word on the line ends a file's name that the word ending at `end` began after
  // its last separator ("vídeos de la boda/toma" and "1.mp4"), or the word after one or two more
  // that begin with a digit or a capital ("IMG 0042 copy.MOV", "Final Cut v2.mov"): the words
  // before that separator were a folder's, whatever their case, and the file lies right below it.
  // After prose's slash the next word is prose's ("audio/video in final.mp4").
  bool fileNameEndsAhead(std::size_t end) const {
    if (wordSepEnd_ == NONE || wordSepEnd_ >= end) return false;
    // Across blanks, or a line broken inside the file's name ("toma\n1.mp4").
    std::size_t from = lineBreakAt(end);
    for (int words = 0; words < 3; ++words) {
      const std::size_t after = from;
      while (from < s_.size() && isBlank(static_cast<unsigned char>(s_[from]))) ++from;
      if (from == after && words > 0) return false;
      if (from == end || from >= s_.size()) return false;
      const std::size_t wordTo = wordEnd(from);
      std::size_t core = wordTo;
      while (core > from && isTrailingPunctuation(s_[core - 1])) --core;
      if (core == from) return false;
      for (std::size_t k = from; k < core; ++k)
        if (isSeparator(static_cast<unsigned char>(s_[k]))) return false;
      const std::size_t named = gluedFileNameEnd(from, core);
      if (looksLikeFileName(s_.substr(wordSepEnd_, named - wordSepEnd_))) return true;
      if (core != wordTo || !(u_isdigit(static_cast<UChar32>(codePointAt(s_, from).value)) ||
                              startsWithCapital(from)))
        return false;
      from = wordTo;
    }
    return false;
  }

  // A backslash later on the line, before another path could open.
  bool backslashAhead(std::size_t from) const {
    for (std::size_t j = from; j < s_.size() && j - from <= 256; ++j) {
      const char c = s_[j];
      if (c == '\\') return true;
      if (c == '\n' || c == '\r' || c == '/' || c == '"' || c == '<' || c == '>' || c == '|')
        return false;
    }
    return false;
  }

  // Where a file's name ends in a word that runs on into a sentence written without blanks
  // ("a.mp4失败", "動画 1.mp4が見つかりません"): right after its extension; else `core`.
  std::size_t gluedFileNameEnd(std::size_t from, std::size_t core) const {
    const std::size_t dot = s_.substr(from, core - from).find_last_of('.');
    if (dot == NONE) return core;
    const std::size_t ext = from + dot + 1;
    std::size_t k = ext;
    while (k < core && k - ext < 4 && isAsciiLetterOrDigit(static_cast<unsigned char>(s_[k]))) ++k;
    if (k == ext || k >= core || !isAsciiLetter(static_cast<unsigned char>(s_[ext]))) return core;
    return gluesToWords(codePointAt(s_, k).value) ? k : core;
  }

  // The word of the path that ends at `end`.
  void endWord(std::size_t end, WordEnd how) {
    if (wordStart_ == NONE) return;
    const std::size_t from = wordSepEnd_ != NONE ? wordSepEnd_ : wordStart_;
    std::size_t core = end;
    while (core > from && isTrailingPunctuation(s_[core - 1])) --core;
    // A file's name the sentence runs on from ends where the sentence's words begin, which the
    // line's end does not close.
    if (const std::size_t glued = gluedFileNameEnd(from, core); glued != core) {
      core = glued;
      if (how == WordEnd::PathsEnd) how = WordEnd::Other;
    }
    const bool atBlank = how == WordEnd::Blank;
    const bool file = looksLikeFileName(s_.substr(from, core - from));
    const bool endsInSeparator = wordSepEnd_ != NONE && wordSepEnd_ == core;
    const char last = end > wordStart_ ? s_[end - 1] : ' ';
    const bool clauseEnds = last == ',' || last == ';' || last == ':';
    const bool sentenceEnds = last == '.' || last == '!' || last == '?';
    // A slash in a word of prose after prose's words ("has no audio/video"); a capitalised word
    // ends a folder's name whose small words are a name's ("José da Silva/", "Jean de la
    // Fontaine/").
    const bool proseSlash = wordSepEnd_ != NONE && proseSinceSep_ && !startsWithCapital(wordStart_);
    if (bare_) {
      // The first word is path. A later one reaches the path only through a separator: on the way
      // to a file's name or a folder's closing separator ("Client Work/cut 2.mp4"), or after words
      // that read as a name ("Alice Smith/Projects"); so "has no audio/video files" stays.
      // Prose holds no backslashes, so in a path written with them a later word holding one is
      // the path's ("C:\Users\alice smith\Videos").
      const bool capital = startsWithCapital(wordStart_);
      // A name is a word or three ("Alice Smith/", "My Mom's Videos/"); more capitalised words are
      // a title's ("Exports Then Open Settings/Presets").
      const bool named = properSinceKept_ && capital && wordsSinceKept_ < 2;
      const bool backslashed = backslashed_ && wordBackslash_;
      // A folder of one word, or of words that are not prose's, reaches the path where nothing
      // can follow it: the line's end, a closing mark, or ": " ("/media/ann/USB disk/Exports:
      // Permission denied"). Elsewhere such words are prose's ("Projects 没有 音频/视频 文件").
      const bool reachesEnd =
          wordSepEnd_ != NONE && !proseSinceSep_ && wordsSinceKept_ < 2 &&
          (how == WordEnd::PathsEnd || how == WordEnd::Other || (last == ':' && atBlank));
      // A separator after prose's words is prose's ("has audio/video in final.mp4"), unless more
      // folders follow it on the way to a file: a folder's name of small or caseless words ("vídeos
      // de la boda/Rosa Ibarra/toma 1.mp4", "我的 婚礼 视频/王 芳/a.mp4"). Until a later word with
      // a separator and a letter shows that, the path reaches no further.
      const bool foldersOn = wordSepEnd_ != NONE && folderWord(wordStart_, end);
      if (proseSlash_ && foldersOn) proseSlashConfirmed_ = true;
      // A date's or a site's slashes lead nowhere either ("via kites.com/help/a.html").
      const bool held =
          (proseSlash_ && !proseSlashConfirmed_) || (wordSepEnd_ != NONE && !foldersOn);
      const bool kept = firstWord_ || wordHome_ ||
                        (!held && sepSinceKept_ &&
                         (file || endsInSeparator || named || backslashed || reachesEnd));
      if (kept) keep(core);
      if (!kept && !firstWord_ && proseSlash && !proseSlash_) {
        proseSlash_ = true;
        proseSlashConfirmed_ = (wordSeps_ > 1 || (atBlank && fileNameEndsAhead(end))) && foldersOn;
      }
      if (wordSepEnd_ == NONE) properSinceKept_ = properSinceKept_ && capital && !sentenceEnds;
      if (!kept && !firstWord_) ++wordsSinceKept_;
      firstWord_ = false;
      // Prose holds no backslashes: a path written with them runs on across a comma or a
      // semicolon to a later word holding one ("D:\\Footage, 2024\\Alice Smith\\a.mp4").
      const bool clauseInside = (last == ',' || last == ';') && backslashed_ && backslashAhead(end);
      // So does a person's folder across a comma in its name ("/home/Ana, María/").
      const bool inHomeFolder = homeSep_ != NONE && end < homeSep_ && last == ',';
      if (file || (clauseEnds && !clauseInside && !inHomeFolder) || sentenceEnds || !atBlank)
        bare_ = false;
    }
    // Read wrapped, the path ends at a file's name followed by a blank, and where nothing more of
    // it can follow, with its wrapper left open ("'/home/ann/Wedding, June/a.mp4"), at a file's
    // name or a closing separator. Past prose's words and then a slash ("/home/ann/Projects has
    // audio/video in final.mp4 today"), only "<path>: <error>" is one, or a file's name where
    // nothing can follow ("/home/ann/vídeos de la boda/toma 1.mp4"), unless a clause ended or the
    // slash was no folder's on the way.
    if (proseSlash) proseCrossed_ = true;
    // Prose's slashes that no folder's name holds (a date's, a fraction's, a site's), or a clause's
    // end, keep the line's end from reaching the path across them.
    if ((proseSlash && !folderWord(wordStart_, end)) ||
        (wordStart_ != start_ && !file && (clauseEnds || sentenceEnds)))
      crossBlocked_ = true;
    if (wrapped_ && ((file && how == WordEnd::Blank && (!proseCrossed_ || last == ':')) ||
                     (how == WordEnd::PathsEnd && ((file && (!proseCrossed_ || !crossBlocked_)) ||
                                                   (!proseCrossed_ && endsInSeparator))))) {
      keep(core);
      wrapped_ = false;
    }
    // Words of prose: those that begin with a small letter or a letter of a caseless script.
    if (wordSepEnd_ == NONE)
      proseSinceSep_ = proseSinceSep_ || startsWithSmall(wordStart_);
    else
      proseSinceSep_ = false;
    wordStart_ = wordSepEnd_ = NONE;
    wordBackslash_ = wordHome_ = false;
    wordSeps_ = 0;
  }

  // The path reaches `core`: everything up to its last separator goes.
  void keep(std::size_t core) {
    if (last_.from == NONE) return;
    keptLast_ = last_;
    keptPrev_ = prev_;
    keptTrailing_ = last_.to == core;
    keptCore_ = core;
    sepSinceKept_ = false;
    proseSlash_ = proseSlashConfirmed_ = false;
    properSinceKept_ = true;
    wordsSinceKept_ = 0;
  }

  void finish() {
    if (keptLast_.from != NONE) {
      if (!keptTrailing_) {
        cuts_.emplace_back(start_, keptLast_.to);
        if (keptCore_ > keptLast_.to &&
            looksLikeFileName(s_.substr(keptLast_.to, keptCore_ - keptLast_.to)))
          fileNames_.emplace_back(keptLast_.to, keptCore_);
      } else if (keptPrev_.from != NONE) {
        // "/Users/Alice Smith/" is "Alice Smith": its last name, without the trailing separator.
        cuts_.emplace_back(start_, keptPrev_.to);
        cuts_.emplace_back(keptLast_.from, keptLast_.to);
      }
    }
    inPath_ = false;
    bare_ = wrapped_ = false;
  }

  std::string withoutCuts() const {
    std::string out;
    out.reserve(original_.size());
    std::size_t at = 0;
    for (auto [from, to] : cuts_) {
      if (origin_) {
        from = (*origin_)[from];
        to = (*origin_)[to];
      }
      out.append(original_.substr(at, from - at));
      at = to;
    }
    out.append(original_.substr(at));
    return out;
  }

  std::size_t inOriginal(std::size_t at) const { return origin_ ? (*origin_)[at] : at; }

  // The file names' places in the text withoutCuts gives: each moves back by what was cut before
  // it.
  std::vector<std::pair<std::size_t, std::size_t>> fileNamesInOutput() const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t cut = 0;
    std::size_t next = 0;
    for (const auto& [from, to] : fileNames_) {
      const std::size_t a = inOriginal(from);
      while (next < cuts_.size() && inOriginal(cuts_[next].second) <= a) {
        cut += inOriginal(cuts_[next].second) - inOriginal(cuts_[next].first);
        ++next;
      }
      out.emplace_back(a - cut, inOriginal(to) - cut);
    }
    return out;
  }

  // The character just read, as what comes before the next one. A run of ASCII letters, digits,
  // dots, hyphens and underscores holding a letter is a host's or a word's ("kites.com",
  // "feature"): no path opens right after it, so a web address keeps its path and prose its
  // slashes. The same run glued to a letter of another script ("tệp", "Café", "файл"), unless it
  // holds a dot ("见kites.com"), or made of digits alone ("2", a keycap's) is no host, and a path
  // opens after it; after a port ("localhost:8080") none does.
  void note(char32_t c) {
    const bool hostChar = c < 0x80 && (isAsciiLetterOrDigit(c) || c == '.' || c == '-' || c == '_');
    if (hostChar) {
      if (!hostRun_) {
        hostRun_ = true;
        hostLetter_ = false;
        hostDots_ = true;
        hostDot_ = false;
        hostGlued_ = before_ >= 0x80 && isLetterOrDigit(before_);
        hostPort_ = before_ == ':' && portColon_;
      }
      hostLetter_ = hostLetter_ || isAsciiLetter(c);
      hostDots_ = hostDots_ && c == '.';
      hostDot_ = hostDot_ || c == '.';
    } else {
      hostRun_ = false;
    }
    if (c == ':') portColon_ = hostRun_ || (before_ < 0x80 && isAsciiLetterOrDigit(before_));
    // What may follow a mark is what may follow the character it adds to ("➡️" as "➡"), but a
    // mark ends an ASCII run as a letter of its own script would ("Cafe" and an accent).
    if (isMark(c)) {
      hostGlued_ = true;
      hostRun_ = false;
      return;
    }
    before_ = c;
    beforeWord_ = isWordChar(c);
  }

  // No path opens right after the character just read.
  bool afterHost() const {
    return hostRun_ && ((hostLetter_ && (!hostGlued_ || hostDot_)) || hostDots_ || hostPort_);
  }

  std::string_view s_;
  std::string_view original_;
  const std::vector<std::size_t>* origin_ = nullptr;
  std::vector<std::pair<std::size_t, std::size_t>> cuts_;
  std::vector<std::pair<std::size_t, std::size_t>> fileNames_;
  char32_t before_ = 0;  // the character before the one being read
  bool beforeWord_ = false;
  bool hostRun_ = false;  // a run of ASCII host characters ends there
  bool hostLetter_ = false;
  bool hostDots_ = false;
  bool hostDot_ = false;
  bool hostGlued_ = false;
  bool hostPort_ = false;
  bool portColon_ = false;
  std::size_t addressEnd_ = 0;

  // The path being read.
  bool inPath_ = false;
  std::size_t start_ = 0;
  Run last_, prev_;          // the last two runs of separators read
  Run keptLast_, keptPrev_;  // the same, where a reading last found the path to reach
  bool keptTrailing_ = false;
  std::size_t keptCore_ = NONE;  // where the path reaches
  std::size_t wordStart_ = NONE;
  std::size_t wordSepEnd_ = NONE;
  bool backslashed_ = false;    // its first separator is a backslash
  bool wordBackslash_ = false;  // the word being read holds a backslash
  // Read bare.
  bool bare_ = false;
  bool firstWord_ = false;
  bool sepSinceKept_ = false;
  bool properSinceKept_ = false;      // every word since the last keep begins with a capital letter
  int wordsSinceKept_ = 0;            // words read bare since the last keep
  bool proseSinceSep_ = false;        // a word of prose since the last word holding a separator
  bool proseCrossed_ = false;         // a word holding a separator followed such a word
  bool proseSlash_ = false;           // bare, such a word was read since the last keep
  bool proseSlashConfirmed_ = false;  // and then more folders on the way to a file
  int wordSeps_ = 0;                  // runs of separators in the word being read
  bool crossBlocked_ = false;         // no line's end reaches the path across the prose crossed
  std::size_t homeSep_ = NONE;        // the separator ending a person's folder
  bool wordHome_ = false;             // the word being read holds that separator
  int bareDepth_ = 0;
  // Read inside its wrapper.
  bool wrapped_ = false;
  Wrapper wrapper_;
  int wrapDepth_ = 0;
};

// ---- What the program knows is private ----

char32_t folded(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// Scripts written without blanks between words: a name in them may stand glued to other words.
bool unspacedScript(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(static_cast<UChar32>(c), &status)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
    case USCRIPT_TIBETAN:
      return true;
    default:
      return false;
  }
}

const std::string_view USER_MARK = "[user]";

std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint cp = codePointAt(s, i);
    out.push_back(cp.value);
    i += cp.size;
  }
  return out;
}

// The text both composed and decomposed ("ë" written as one character or as "e" and an accent).
std::vector<std::string> normalForms(const std::string& text) {
  std::vector<std::string> out = {text};
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  for (const icu::Normalizer2* n :
       {icu::Normalizer2::getNFCInstance(status), icu::Normalizer2::getNFDInstance(status)}) {
    if (U_FAILURE(status) || !n) break;
    UErrorCode st = U_ZERO_ERROR;
    const icu::UnicodeString form = n->normalize(u, st);
    if (U_FAILURE(st)) continue;
    std::string utf8;
    form.toUTF8String(utf8);
    if (std::find(out.begin(), out.end(), utf8) == out.end()) out.push_back(std::move(utf8));
  }
  return out;
}

struct Pattern {
  std::vector<char32_t> units;  // case-folded; "/" stands for any separator, " " for any blanks
  std::string_view replacement;
};

bool isPatternBlank(char32_t c) {
  return c == ' ' || c == '\t' || c == 0x00A0 || c == 0x202F || c == 0x3000 ||
         (c >= 0x2000 && c <= 0x200A);
}

std::vector<Pattern> patternsOf(const PrivateStrings& known, bool withNames) {
  std::vector<Pattern> out;
  auto add = [&out](const std::string& text, std::string_view replacement, bool path) {
    for (const std::string& form : normalForms(text)) {
      Pattern p{{}, replacement};
      for (const char32_t c : codePoints(form)) {
        if (path && isSeparator(c)) {
          if (p.units.empty() || p.units.back() != '/') p.units.push_back('/');
        } else if (isPatternBlank(c)) {
          if (p.units.empty() || p.units.back() != ' ') p.units.push_back(' ');
        } else {
          p.units.push_back(folded(c));
        }
      }
      while (!p.units.empty() && (p.units.back() == '/' || p.units.back() == ' '))
        p.units.pop_back();
      if (p.units.size() >= 2) out.push_back(std::move(p));
    }
  };
  for (const std::string& home : known.homes) add(home, "~", true);
  if (withNames) {
    for (const std::string& name : known.names) add(name, USER_MARK, false);
  }
  // Longest first: a home folder before the name it holds, a full name before a login inside it.
  std::stable_sort(out.begin(), out.end(), [](const Pattern& a, const Pattern& b) {
    return a.units.size() > b.units.size();
  });
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A percent-encoded character at i ("%C3%AB"), and how many bytes it takes; nothing when none.
std::optional<CodePoint> percentCharAt(std::string_view s, std::size_t i) {
  std::string bytes;
  std::size_t j = i;
  while (j + 2 < s.size() + 0 && s[j] == '%' && bytes.size() < 4) {
    const int hi = hexValue(s[j + 1]);
    const int lo = hexValue(s[j + 2]);
    if (hi < 0 || lo < 0) break;
    bytes += static_cast<char>(hi * 16 + lo);
    j += 3;
    const CodePoint cp = codePointAt(bytes, 0);
    if (cp.size == bytes.size() && cp.value != 0xFFFD) return CodePoint{cp.value, j - i};
    if (static_cast<unsigned char>(bytes[0]) < 0x80) break;
  }
  return std::nullopt;
}

// A character written as JSON or a program's string escapes it ("\\u00eb", a pair of them for
// one beyond the first plane), and how many bytes it takes; nothing when none.
std::optional<CodePoint> escapedCharAt(std::string_view s, std::size_t i) {
  auto unit = [&s](std::size_t at) -> std::optional<char32_t> {
    if (at + 6 > s.size() || s[at] != '\\' || (s[at + 1] != 'u' && s[at + 1] != 'U'))
      return std::nullopt;
    char32_t v = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
      const int h = hexValue(s[k]);
      if (h < 0) return std::nullopt;
      v = v * 16 + static_cast<char32_t>(h);
    }
    return v;
  };
  const auto first = unit(i);
  if (!first) return std::nullopt;
  if (*first >= 0xD800 && *first < 0xDC00) {
    const auto second = unit(i + 6);
    if (!second || *second < 0xDC00 || *second >= 0xE000) return std::nullopt;
    return CodePoint{0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00), 12};
  }
  return CodePoint{*first, 6};
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

class KnownPass {
 public:
  // `spared`: stretches of the text no name is replaced in, in order and apart.
  KnownPass(std::string_view text, const std::vector<Pattern>& patterns, const Spans& spared = {})
      : s_(text), patterns_(patterns), spared_(spared) {
    // The ASCII characters a pattern may begin with, written any way it can be.
    for (const Pattern& p : patterns_) {
      const char32_t u = p.units.front();
      mayStart_['%'] = true;
      if (u == '/') {
        mayStart_['/'] = mayStart_['\\'] = true;
      } else if (u < 0x80) {
        mayStart_[u] = true;
        if (u >= 'a' && u <= 'z') mayStart_[u - 'a' + 'A'] = true;
      } else {
        mayStart_['\\'] = true;
      }
    }
  }

  std::string run() {
    if (patterns_.empty()) return std::string(s_);
    std::string out;
    out.reserve(s_.size());
    std::size_t copied = 0;
    char32_t before = 0;
    for (std::size_t i = 0; i < s_.size();) {
      if (s_.compare(i, USER_MARK.size(), USER_MARK) == 0) {
        i += USER_MARK.size();
        before = ']';
        continue;
      }
      const auto byte = static_cast<unsigned char>(s_[i]);
      if (byte < 0x80 && !mayStart_[byte]) {
        before = byte;
        ++i;
        continue;
      }
      while (nextSpared_ < spared_.size() && spared_[nextSpared_].second <= i) ++nextSpared_;
      const std::size_t sparedFrom =
          nextSpared_ < spared_.size() ? spared_[nextSpared_].first : s_.size();
      if (sparedFrom <= i) {
        i = spared_[nextSpared_].second;
        before = codePointBefore(s_, i);
        continue;
      }
      const CodePoint cp = codePointAt(s_, i);
      bool replaced = false;
      for (const Pattern& p : patterns_) {
        const std::size_t end = matchAt(i, p, before);
        if (end == NONE || end > sparedFrom) continue;
        out.append(s_.substr(copied, i - copied));
        out.append(p.replacement);
        copied = i = end;
        before = p.replacement.back();
        replaced = true;
        break;
      }
      if (replaced) continue;
      if (!isMark(cp.value)) before = cp.value;
      i += cp.size;
    }
    out.append(s_.substr(copied));
    return out;
  }

 private:
  // A character that makes a name at this edge part of a longer word: a digit, or a letter of the
  // edge's own script ("ann" in "anna"), unless that script runs its words together. A letter of
  // another script is another word ("Zoë을", "安ann安").
  static bool joinsWord(char32_t edge, char32_t next) {
    if (next == 0 || unspacedScript(edge) || !isLetterOrDigit(next)) return false;
    if (u_isdigit(static_cast<UChar32>(next)) || isMark(next)) return true;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode a = uscript_getScript(static_cast<UChar32>(edge), &status);
    const UScriptCode b = uscript_getScript(static_cast<UChar32>(next), &status);
    return a == b || a == USCRIPT_COMMON || b == USCRIPT_COMMON || a == USCRIPT_INHERITED ||
           b == USCRIPT_INHERITED;
  }

  // Where one separator (any way of writing one) that starts at j ends, or NONE.
  std::size_t separatorEnd(std::size_t j) const {
    // One backslash, or as JSON doubles it (once or twice), before a "/" or not.
    const std::size_t from = j;
    while (j < s_.size() && s_[j] == '\\' && j - from < 4) ++j;
    if (j < s_.size() && s_[j] == '/') return j + 1;
    if (j > from) return j;
    if (s_.compare(j, 3, "\xEF\xBC\x8F") == 0 || s_.compare(j, 3, "\xEF\xBC\xBC") == 0)
      return j + 3;
    if (j + 2 < s_.size() && s_[j] == '%' && s_[j + 1] == '2' && (s_[j + 2] | 0x20) == 'f')
      return j + 3;
    if (j + 2 < s_.size() && s_[j] == '%' && s_[j + 1] == '5' && (s_[j + 2] | 0x20) == 'c')
      return j + 3;
    return NONE;
  }

  // Where a run of blanks (a line break among them) that starts at j ends, or NONE.
  std::size_t blanksEnd(std::size_t j) const {
    const std::size_t from = j;
    // A file's name writes a name's blanks as "_" or "-" ("Ann_Lee.mp4").
    if (j < s_.size() && (s_[j] == '_' || s_[j] == '-')) return j + 1;
    while (j < s_.size()) {
      if (s_.compare(j, 3, "%20") == 0) {
        j += 3;
        continue;
      }
      if (s_[j] == '+') {
        ++j;
        continue;
      }
      const CodePoint cp = codePointAt(s_, j);
      if (!isPatternBlank(cp.value) && !endsLine(cp.value)) break;
      j += cp.size;
    }
    return j > from ? j : NONE;
  }

  // Characters that show nothing (a soft hyphen, a zero-width space or joiner) starting at j.
  std::size_t invisibleEnd(std::size_t j) const {
    while (j < s_.size()) {
      const char32_t c = codePointAt(s_, j).value;
      if (c != 0x00AD && c != 0x200B && c != 0x200C && c != 0x200D && c != 0x2060) break;
      j += codePointAt(s_, j).size;
    }
    return j;
  }

  // A line broken inside a name or a path: "\n" or "\r\n", and the blanks that indent the next.
  std::size_t lineBreakEnd(std::size_t j) const {
    std::size_t k = j;
    if (k < s_.size() && s_[k] == '\r') ++k;
    if (k >= s_.size() || s_[k] != '\n') return j;
    ++k;
    while (k < s_.size() && (s_[k] == ' ' || s_[k] == '\t')) ++k;
    return k;
  }

  // Whether a web address's host ends at i ("example.com", "//localhost"): a home folder's path
  // there is the site's ("https://example.com/root/x").
  bool hostEndsAt(std::size_t i) const {
    std::size_t k = i;
    bool letter = false;
    bool dot = false;
    while (k > 0 && i - k < 256) {
      const char c = s_[k - 1];
      if (!(isAsciiLetterOrDigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
            c == ':' || c == '@'))
        break;
      letter = letter || isAsciiLetter(static_cast<unsigned char>(c));
      dot = dot || c == '.';
      --k;
    }
    return letter && (dot || (k >= 2 && s_[k - 1] == '/' && s_[k - 2] == '/'));
  }

  static bool inFolderName(char32_t c) { return c == '.' || c == '-' || c == '_'; }

  // Whether i follows a folder of another path ("/var" in "/var/home/ann"), where a word glued
  // to the path ("Folder/home/ann") is none.
  bool inLongerPath(std::size_t i) const {
    std::size_t k = i;
    while (k > 0 && i - k < 256 &&
           (isAsciiLetterOrDigit(static_cast<unsigned char>(s_[k - 1])) ||
            inFolderName(static_cast<unsigned char>(s_[k - 1]))))
      --k;
    return k < i && k > 0 && isSeparator(static_cast<unsigned char>(s_[k - 1]));
  }

  // A name joined to a word by "_", "-" or "." is a piece of a longer name: a file's
  // ("will_final.mp4", "Rose.png"), an id's ("june_rose_wedding_0bca8d") or a word's
  // ("max_frames", "Li-ion"), all of them the user's or the program's own words.
  static bool joins(char c) { return c == '_' || c == '-' || c == '.'; }
  bool joinedBefore(std::size_t i) const {
    return i >= 2 && joins(s_[i - 1]) &&
           isAsciiLetterOrDigit(static_cast<unsigned char>(s_[i - 2]));
  }
  bool joinedAfter(std::size_t j) const {
    return j + 1 < s_.size() && joins(s_[j]) &&
           isAsciiLetterOrDigit(static_cast<unsigned char>(s_[j + 1]));
  }

  std::size_t matchAt(std::size_t i, const Pattern& p, char32_t before) const {
    const bool name = p.replacement == USER_MARK;
    std::size_t j = i;
    for (std::size_t k = 0; k < p.units.size(); ++k) {
      const char32_t u = p.units[k];
      if (k > 0) j = invisibleEnd(j);
      if (j >= s_.size()) return NONE;
      if (k > 0 && u != ' ') j = lineBreakEnd(j);
      if (u == '/') {
        j = separatorEnd(j);
      } else if (u == ' ') {
        j = blanksEnd(j);
      } else {
        const CodePoint cp = codePointAt(s_, j);
        if (folded(cp.value) == u) {
          j += cp.size;
        } else if (const auto pc = s_[j] == '%' ? percentCharAt(s_, j) : std::nullopt;
                   pc && folded(pc->value) == u) {
          j += pc->size;
        } else if (const auto ec = s_[j] == '\\' ? escapedCharAt(s_, j) : std::nullopt;
                   ec && folded(ec->value) == u) {
          j += ec->size;
        } else {
          return NONE;
        }
      }
      if (j == NONE) return NONE;
    }
    // Not inside a longer name: "/home/ann" is not in "/home/anna", "ann" not in "anna" or "joann";
    // nor a site's path.
    // A home folder's path does not begin inside a folder's name ("/var/home/ann") nor end inside
    // one ("/home/ann2", "/home/张伟2", "/home/ann.bak", "/home/ann-old"); a script written
    // without blanks may run on into the sentence ("打开/home/张伟失败", "_/home/张伟_失败").
    if (name ? joinsWord(p.units.front(), before) || joinedBefore(i)
             : hostEndsAt(i) || inLongerPath(i))
      return NONE;
    if (j < s_.size()) {
      const char32_t next = codePointAt(s_, j).value;
      if (name && (joinsWord(p.units.back(), next) || isMark(next) || joinedAfter(j))) return NONE;
      if (!name && (joinsWord(p.units.back(), next) || isMark(next) ||
                    u_isdigit(static_cast<UChar32>(next)) ||
                    (inFolderName(next) && j + 1 < s_.size() &&
                     isAsciiLetterOrDigit(static_cast<unsigned char>(s_[j + 1])))))
        return NONE;
    }
    return j;
  }

  std::string_view s_;
  const std::vector<Pattern>& patterns_;
  const Spans& spared_;
  std::size_t nextSpared_ = 0;
  std::array<bool, 128> mayStart_{};
};

std::string replaceKnown(std::string_view text, const PrivateStrings& known, bool withNames,
                         const Spans& spared = {}) {
  if (known.homes.empty() && (!withNames || known.names.empty())) return std::string(text);
  return KnownPass(text, patternsOf(known, withNames), spared).run();
}

std::string environmentValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

PrivateStrings privateStringsFrom(const std::vector<std::string>& homes,
                                  std::vector<std::string> names) {
  PrivateStrings out;
  auto trimmed = [](std::string s) {
    while (!s.empty() && (isBlank(static_cast<unsigned char>(s.back())) || isSeparator(s.back())))
      s.pop_back();
    while (!s.empty() && isBlank(static_cast<unsigned char>(s.front()))) s.erase(0, 1);
    return s;
  };
  // Names no person goes by: a root's folder, or an account a system makes for whoever uses
  // it; replacing them would only mangle ordinary words ("the user denied this").
  auto isRootName = [](const std::string& name) {
    for (const std::string_view root : ROOTS)
      if (name.size() == root.size() && asciiLowerIs(name, 0, root)) return true;
    for (const std::string_view generic :
         {"root", "user", "users", "admin", "administrator", "guest", "default", "public", "pi",
          "ubuntu", "debian", "runner"})
      if (name.size() == generic.size() && asciiLowerIs(name, 0, generic)) return true;
    return false;
  };
  // A name holds a letter: a number ("12", a snap's revision folder) names nobody, and replacing
  // it would break every time and count in the text.
  auto holdsLetter = [](const std::string& name) {
    for (const char32_t c : codePoints(name))
      if (c < 0x80 ? isAsciiLetter(c) : u_isalpha(static_cast<UChar32>(c))) return true;
    return false;
  };
  for (const std::string& h : homes) {
    const std::string home = trimmed(h);
    // "/" or a drive names nobody.
    if (home.size() < 2 || home.find_first_of("/\\") == std::string::npos) continue;
    if (std::find(out.homes.begin(), out.homes.end(), home) == out.homes.end())
      out.homes.push_back(home);
    names.push_back(home.substr(home.find_last_of("/\\") + 1));
  }
  for (const std::string& n : names) {
    const std::string name = trimmed(n);
    if (codePoints(name).size() < 2 || isRootName(name) || !holdsLetter(name)) continue;
    if (std::find(out.names.begin(), out.names.end(), name) == out.names.end())
      out.names.push_back(name);
  }
  return out;
}

const PrivateStrings& thisMachinesPrivateStrings() {
  static const PrivateStrings known = [] {
    std::vector<std::string> homes = {environmentValue("HOME")};
    std::vector<std::string> names = {environmentValue("USER"), environmentValue("LOGNAME")};
#ifndef _WIN32
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) {
      if (found->pw_dir) homes.emplace_back(found->pw_dir);
      if (found->pw_name) names.emplace_back(found->pw_name);
      // The real name is the first of the comma-separated fields.
      if (found->pw_gecos) {
        const std::string gecos = found->pw_gecos;
        names.push_back(gecos.substr(0, gecos.find(',')));
      }
    }
#else
    homes.push_back(environmentValue("USERPROFILE"));
    names.push_back(environmentValue("USERNAME"));
#endif
    return privateStringsFrom(homes, std::move(names));
  }();
  return known;
}

namespace {

// The shapes pass. Full-width separators ("／", "＼") are read as ASCII ones, and a character
// JSON writes as an escape ("Vid\u00e9os") as itself, not as a backslash and a word; what is
// kept is written as it was given.
PathScrub::Result scrubShapes(std::string_view text) {
  const bool wide = text.find("\xEF\xBC\x8F") != std::string_view::npos ||
                    text.find("\xEF\xBC\xBC") != std::string_view::npos;
  const bool escaped =
      text.find("\\u") != std::string_view::npos || text.find("\\U") != std::string_view::npos;
  if (!wide && !escaped) return PathScrub(text).run();
  std::string read;
  std::vector<std::size_t> origin;
  read.reserve(text.size());
  origin.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 3, "\xEF\xBC\x8F") == 0 || text.compare(i, 3, "\xEF\xBC\xBC") == 0) {
      read += text[i + 2] == '\x8F' ? '/' : '\\';
      origin.push_back(i);
      i += 3;
      continue;
    }
    if (text[i] == '\\') {
      if (const auto ec = escapedCharAt(text, i)) {
        const std::size_t from = read.size();
        appendUtf8(read, ec->value);
        origin.insert(origin.end(), read.size() - from, i);
        i += ec->size;
        continue;
      }
    }
    read += text[i];
    origin.push_back(i);
    ++i;
  }
  origin.push_back(text.size());
  return PathScrub(read, text, &origin).run();
}

}  // namespace

std::string scrubConversation(std::string_view text, const PrivateStrings& known) {
  return replaceKnown(text, known, false);
}

std::string scrubPathsInText(std::string_view text, const PrivateStrings& known) {
  return scrubShapes(replaceKnown(text, known, false)).text;
}

std::string scrubPathsInText(std::string_view text) {
  return scrubPathsInText(text, thisMachinesPrivateStrings());
}

namespace {

// One file's name, as the program writes one into a sentence: a few words ending in an extension,
// holding no clause of their own (", ", ": ").
bool standsAsFileName(std::string_view name) {
  if (name.empty() || isBlank(static_cast<unsigned char>(name.front())) ||
      isBlank(static_cast<unsigned char>(name.back())) || !looksLikeFileName(name))
    return false;
  int blanks = 0;
  for (std::size_t k = 0; k < name.size(); ++k) {
    if (!isBlank(static_cast<unsigned char>(name[k]))) continue;
    if (++blanks > 4 || (k > 0 && (name[k - 1] == ',' || name[k - 1] == ':' || name[k - 1] == ';')))
      return false;
  }
  return true;
}

// Where the file names stand that the program quotes ("'june rose.mp4' has no audio stream", "no
// file or directory at “Will Smith.MOV”") or lists in brackets ("2 media files are offline (june
// rose.mp4, will smith.mov)"): it names media files by their names, which the model must be able
// to use again, as it does the name a path was reduced to.
Spans quotedFileNames(std::string_view text) {
  Spans out;
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint open = codePointAt(text, i);
    i += open.size;
    const bool bracket = open.value == '(' || open.value == '[';
    if (!bracket && !isQuote(open.value) && open.value != '"') continue;
    const std::optional<Wrapper> w = wrapperOpenedBy(open.value);
    if (!w) continue;
    for (std::size_t j = i; j < text.size() && j - i <= 1024;) {
      const CodePoint cp = codePointAt(text, j);
      if (cp.value == w->close || cp.value == w->alsoClose) {
        // A quote holds one name; a bracket may list several, each after a ", ".
        Spans names;
        for (std::size_t from = i; from <= j;) {
          const std::size_t comma = bracket ? text.substr(from, j - from).find(", ") : NONE;
          const std::size_t to = comma == NONE ? j : from + comma;
          if (!standsAsFileName(text.substr(from, to - from))) {
            names.clear();
            break;
          }
          names.emplace_back(from, to);
          from = to + 2;
        }
        out.insert(out.end(), names.begin(), names.end());
        break;
      }
      if (endsAnyPath(cp.value) || isSeparator(cp.value) || cp.value == open.value) break;
      j += cp.size;
    }
  }
  return out;
}

}  // namespace

std::string scrubMachineText(std::string_view text, const PrivateStrings& known,
                             const std::vector<std::string>& spared) {
  const std::string homesAsTilde = replaceKnown(withoutTagBlocks(text), known, false);
  PathScrub::Result shaped = scrubShapes(homesAsTilde);
  Spans spans = std::move(shaped.fileNames);
  for (const auto& span : quotedFileNames(shaped.text)) spans.push_back(span);
  for (const std::string& word : spared) {
    if (word.empty()) continue;
    for (std::size_t at = shaped.text.find(word); at != std::string::npos;
         at = shaped.text.find(word, at + word.size()))
      spans.emplace_back(at, at + word.size());
  }
  // In order and apart, as the names pass walks them.
  std::sort(spans.begin(), spans.end());
  Spans merged;
  for (const auto& span : spans) {
    if (!merged.empty() && span.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, span.second);
    else
      merged.push_back(span);
  }
  return replaceKnown(shaped.text, known, true, merged);
}

std::string scrubMachineText(std::string_view text) {
  return scrubMachineText(text, thisMachinesPrivateStrings());
}

namespace {

// Members the program itself writes into a round's parts and results: a part's or attachment's
// kind, a call's id, and the name of the tool a call or result is for ("video_ask"). They hold
// nothing of the user's, and the cloud reads them as the protocol's words, so they stay whole.
bool programMade(const Json& object, const std::string& key) {
  return key == "kind" || key == "call_id" || (key == "name" && object.contains("call_id"));
}

// The members of a tool's result in which the machine speaks: a failure's text, a helper's
// output, a warning.
bool machineMember(std::string_view key) {
  constexpr std::string_view ERROR_SUFFIX = "_error";
  return key == "error" || key == "errors" || key == "stderr_tail" || key == "warning" ||
         key == "warnings" || key == "reason" ||
         (key.size() > ERROR_SUFFIX.size() &&
          key.substr(key.size() - ERROR_SUFFIX.size()) == ERROR_SUFFIX);
}

// Every string of a JSON value through `scrub`, told whether it stands in a machine's member (at
// any depth below one), the program's own members left whole.
template <typename Scrub>
Json scrubStringsIn(const Json& value, const Scrub& scrub, bool machine = false) {
  if (value.is_string()) return scrub(value.get_ref<const std::string&>(), machine);
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(scrubStringsIn(v, scrub, machine));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
      out[it.key()] = programMade(value, it.key())
                          ? *it
                          : scrubStringsIn(*it, scrub, machine || machineMember(it.key()));
    return out;
  }
  return value;
}

// What the model wrote into a call, as it reads back in the result: an echo of it ("media not
// found: june rose.mp4") is no news to the model, and it must be able to use it again. A text
// that is no more than one of the known names spares nothing.
std::vector<std::string> sparedByArguments(const Json& arguments, const PrivateStrings& known) {
  std::vector<std::string> out;
  auto isName = [&known](const std::string& text) {
    const std::vector<char32_t> folds = [&] {
      std::vector<char32_t> f;
      for (const char32_t c : codePoints(text)) f.push_back(folded(c));
      return f;
    }();
    for (const std::string& name : known.names) {
      std::vector<char32_t> n;
      for (const char32_t c : codePoints(name)) n.push_back(folded(c));
      if (n == folds) return true;
    }
    return false;
  };
  std::vector<const Json*> stack = {&arguments};
  while (!stack.empty() && out.size() < 64) {
    const Json* v = stack.back();
    stack.pop_back();
    if (v->is_array() || v->is_object()) {
      for (const auto& item : *v) stack.push_back(&item);
      continue;
    }
    if (!v->is_string()) continue;
    const std::string shaped = scrubPathsInText(v->get_ref<const std::string&>(), known);
    if (shaped.size() >= 3 && shaped.size() <= 256 && !isName(shaped)) out.push_back(shaped);
  }
  return out;
}

}  // namespace

Json scrubAbsolutePaths(const Json& value, const PrivateStrings& known, const Json& arguments) {
  const std::vector<std::string> spared = sparedByArguments(arguments, known);
  return scrubStringsIn(value, [&](const std::string& s, bool machine) {
    return machine ? scrubMachineText(s, known, spared) : scrubPathsInText(s, known);
  });
}

Json scrubAbsolutePaths(const Json& value) {
  return scrubAbsolutePaths(value, thisMachinesPrivateStrings());
}

Json scrubConversationIn(const Json& value, const PrivateStrings& known) {
  return scrubStringsIn(value,
                        [&](const std::string& s, bool) { return scrubConversation(s, known); });
}

Json scrubMachineTextIn(const Json& value, const PrivateStrings& known) {
  return scrubStringsIn(value,
                        [&](const std::string& s, bool) { return scrubMachineText(s, known); });
}

}  // namespace rk::agent
