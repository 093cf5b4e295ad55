#include "agent/path_scrub.h"

#include <unicode/uchar.h>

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
  explicit PathScrub(std::string_view text) : s_(text) {}

  std::string run() {
    for (std::size_t i = 0; i < s_.size();) {
      // Most of a text is characters that begin nothing and, inside a path's word, change
      // nothing: passed over at once.
      const auto byte = static_cast<unsigned char>(s_[i]);
      if (byte < 0x80 && !mayBegin(byte) &&
          (!inPath_ || (wordStart_ != NONE && isAsciiLetterOrDigit(byte)))) {
        before_ = byte;
        beforeWord_ = ASCII_WORD[byte];
        ++i;
        continue;
      }
      const CodePoint cp = codePointAt(s_, i);
      opensAt(i);
      if (inPath_) step(i, cp);
      // What may follow a mark is what may follow the character it adds to: a path opens after
      // "➡️" as after "➡", and not after "e" and an accent, as not after "é".
      if (!isMark(cp.value)) {
        before_ = cp.value;
        beforeWord_ = isWordChar(cp.value);
      }
      i += cp.size;
    }
    if (inPath_) {
      endWord(s_.size(), WordEnd::PathsEnd);
      finish();
    }
    return withoutCuts();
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
    if (j == i + 1 || j >= s_.size() || s_[j] != '/') return false;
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
  bool shareAt(std::size_t i) const {
    if (s_.compare(i, 2, "\\\\") != 0 || !nameCharAt(i + 2)) return false;
    std::size_t j = i + 2;
    while (nameCharAt(j)) ++j;
    return j < s_.size() && s_[j] == '\\';
  }

  // Where the wrapper of a path opening at i would stand, when a path opens there; else NONE.
  std::size_t pathOpensAt(std::size_t i, bool mayOpen) const {
    const char c = s_[i];
    // A file address's path, its host included: "file:///Users/...", "file://nas/home/..." (its
    // wrapper stands before "file:").
    if (i >= 7 && s_[i - 1] == '/' && asciiLowerIs(s_, i - 7, "file://") && fileAddressPathAt(i))
      return i - 7;
    if (!mayOpen) return NONE;
    if (c == '/') return rootAt(i) ? i : NONE;
    if (c == '~') return s_.compare(i + 1, 1, "/") == 0 && nameCharAt(i + 2) ? i : NONE;
    if (c == '\\') return shareAt(i) ? i : NONE;
    if (isAsciiLetter(static_cast<unsigned char>(c)) && s_.compare(i + 1, 1, ":") == 0 &&
        i + 2 < s_.size() && isSeparator(static_cast<unsigned char>(s_[i + 2])) &&
        nameCharAt(i + 3))
      return i;
    return NONE;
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
    return s_.compare(j, 3, "://") == 0 && !(j - i == 4 && asciiLowerIs(s_, i, "file"));
  }

  std::size_t wordEnd(std::size_t i) const {
    while (i < s_.size()) {
      const CodePoint cp = codePointAt(s_, i);
      if (isBlank(cp.value) || endsAnyPath(cp.value) || isQuote(cp.value)) break;
      i += cp.size;
    }
    return i;
  }

  bool startsWithCapital(std::size_t i) const {
    const char32_t c = codePointAt(s_, i).value;
    return c < 0x80 ? c >= 'A' && c <= 'Z'
                    : u_isupper(static_cast<UChar32>(c)) || u_istitle(static_cast<UChar32>(c));
  }

  // A "'" or "’" between letters ("Bob's", "Mom’s") belongs to its word.
  bool apostropheAt(std::size_t i, const CodePoint& cp) const {
    if (cp.value != '\'' && cp.value != 0x2019) return false;
    return i + cp.size < s_.size() && isLetterOrDigit(codePointBefore(s_, i)) &&
           isLetterOrDigit(codePointAt(s_, i + cp.size).value);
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
    return c == '/' || c == '~' || c == '\\' || before_ == '/' ||
           (isAsciiLetter(c) && !beforeWord_);
  }

  // A path or a web address starting at i ends the path being read.
  void opensAt(std::size_t i) {
    if (!mayBegin(static_cast<unsigned char>(s_[i]))) return;
    const bool boundary = !beforeWord_ && !isSeparator(before_);
    // Inside a web address only a value ("?file=/home/...") may be a path. Inside a path, a colon
    // after a letter that begins the path or one of its names is its drive's ("file:///C:/Users",
    // "path:D:/"); after any other word it is a key's, and a path opens after it ("log:/home/...").
    const bool inAddress = i < addressEnd_;
    const bool afterDrive = inPath_ && before_ == ':' && i >= 2 &&
                            isAsciiLetter(static_cast<unsigned char>(s_[i - 2])) &&
                            (i - 2 == start_ || (i >= 3 && isSeparator(s_[i - 3])));
    const std::size_t wrapperAt =
        pathOpensAt(i, boundary && !afterDrive && (!inAddress || before_ == '='));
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
    bareDepth_ = 0;
    wordStart_ = wordSepEnd_ = NONE;
    backslashed_ = wordBackslash_ = false;
    std::optional<Wrapper> w = wrapperBefore(wrapperAt);
    // A path that begins the text or a line may be all it holds (a catalog's path, a tool's
    // "<path>: <error>" line): read as wrapped by the line, which only its end closes.
    if (!w && (wrapperAt == 0 || endsLine(codePointBefore(s_, wrapperAt)))) w = Wrapper{};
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
        } else if (isQuote(c) && !apostropheAt(i, cp)) {
          endWord(i, WordEnd::Other);
        }
      }
    }
    if (!bare_ && !wrapped_) finish();
  }

  void separator(std::size_t i, std::size_t size) {
    const bool backslash = s_[i] == '\\';
    if (last_.from == NONE) backslashed_ = backslash;
    wordBackslash_ = wordBackslash_ || backslash;
    if (last_.to == i) {
      last_.to = i + size;
    } else {
      prev_ = last_;
      last_ = {i, i + size};
    }
    wordSepEnd_ = last_.to;
    sepSinceKept_ = true;
    // A separator inside a bracket opened after the path's first word is prose's: "(see a/b)".
    if (bare_ && !firstWord_ && bareDepth_ > 0) bare_ = false;
  }

  // The word of the path that ends at `end`.
  void endWord(std::size_t end, WordEnd how) {
    const bool atBlank = how == WordEnd::Blank;
    if (wordStart_ == NONE) return;
    const std::size_t from = wordSepEnd_ != NONE ? wordSepEnd_ : wordStart_;
    std::size_t core = end;
    while (core > from && isTrailingPunctuation(s_[core - 1])) --core;
    const bool file = looksLikeFileName(s_.substr(from, core - from));
    const bool endsInSeparator = wordSepEnd_ != NONE && wordSepEnd_ == core;
    const char last = end > wordStart_ ? s_[end - 1] : ' ';
    const bool clauseEnds = last == ',' || last == ';' || last == ':';
    const bool sentenceEnds = last == '.' || last == '!' || last == '?';
    if (bare_) {
      // The first word is path. A later one reaches the path only through a separator: on the way
      // to a file's name or a folder's closing separator ("Client Work/cut 2.mp4"), or after words
      // that read as a name ("Alice Smith/Projects"); so "has no audio/video files" stays.
      // Prose holds no backslashes, so in a path written with them a later word holding one is
      // the path's ("C:\Users\alice smith\Videos").
      const bool capital = startsWithCapital(wordStart_);
      const bool named = properSinceKept_ && capital;
      const bool backslashed = backslashed_ && wordBackslash_;
      if (firstWord_ || (sepSinceKept_ && (file || endsInSeparator || named || backslashed)))
        keep(core);
      if (wordSepEnd_ == NONE) properSinceKept_ = properSinceKept_ && capital && !sentenceEnds;
      firstWord_ = false;
      if (file || clauseEnds || sentenceEnds || !atBlank) bare_ = false;
    }
    // Read wrapped, the path ends at a file's name followed by a blank, and where nothing more
    // of it can follow, with its wrapper left open ("'/home/ann/Wedding, June/a.mp4"), at a
    // file's name or a closing separator.
    if (wrapped_ && ((file && how == WordEnd::Blank) ||
                     (how == WordEnd::PathsEnd && (file || endsInSeparator)))) {
      keep(core);
      wrapped_ = false;
    }
    wordStart_ = wordSepEnd_ = NONE;
    wordBackslash_ = false;
  }

  // The path reaches `core`: everything up to its last separator goes.
  void keep(std::size_t core) {
    if (last_.from == NONE) return;
    keptLast_ = last_;
    keptPrev_ = prev_;
    keptTrailing_ = last_.to == core;
    sepSinceKept_ = false;
    properSinceKept_ = true;
  }

  void finish() {
    if (keptLast_.from != NONE) {
      if (!keptTrailing_) {
        cuts_.emplace_back(start_, keptLast_.to);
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
    out.reserve(s_.size());
    std::size_t at = 0;
    for (const auto& [from, to] : cuts_) {
      out.append(s_.substr(at, from - at));
      at = to;
    }
    out.append(s_.substr(at));
    return out;
  }

  std::string_view s_;
  std::vector<std::pair<std::size_t, std::size_t>> cuts_;
  char32_t before_ = 0;  // the character before the one being read
  bool beforeWord_ = false;
  std::size_t addressEnd_ = 0;

  // The path being read.
  bool inPath_ = false;
  std::size_t start_ = 0;
  Run last_, prev_;          // the last two runs of separators read
  Run keptLast_, keptPrev_;  // the same, where a reading last found the path to reach
  bool keptTrailing_ = false;
  std::size_t wordStart_ = NONE;
  std::size_t wordSepEnd_ = NONE;
  bool backslashed_ = false;    // its first separator is a backslash
  bool wordBackslash_ = false;  // the word being read holds a backslash
  // Read bare.
  bool bare_ = false;
  bool firstWord_ = false;
  bool sepSinceKept_ = false;
  bool properSinceKept_ = false;  // every word since the last keep begins with a capital letter
  int bareDepth_ = 0;
  // Read inside its wrapper.
  bool wrapped_ = false;
  Wrapper wrapper_;
  int wrapDepth_ = 0;
};

}  // namespace

std::string scrubPathsInText(std::string_view text) {
  return PathScrub(text).run();
}

Json scrubAbsolutePaths(const Json& value) {
  if (value.is_string()) return scrubPathsInText(value.get_ref<const std::string&>());
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(scrubAbsolutePaths(v));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = scrubAbsolutePaths(*it);
    return out;
  }
  return value;
}

}  // namespace rk::agent
