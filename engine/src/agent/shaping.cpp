#include "agent/shaping.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <string_view>
#include <vector>

#include "api/client.h"

namespace rk::agent {

namespace {

std::string frameOf(const Json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_number()) return "0";
  return std::to_string(static_cast<long long>(std::llround(it->get<double>())));
}

std::string mentionLine(const Json& m) {
  if (!m.is_object()) return {};
  const std::string kind = textOf(m, "kind");
  const std::string dash = "\u2013";
  if (kind == "playhead") {
    return "  - playhead: frame " + frameOf(m, "frame") + " (" + textOf(m, "timecode") + ")";
  }
  if (kind == "range") {
    return "  - range: frames [" + frameOf(m, "startFrame") + ", " + frameOf(m, "endFrame") +
           ") = " + textOf(m, "startTimecode") + dash + textOf(m, "endTimecode") + " (" +
           frameOf(m, "durationFrames") + " frames)";
  }
  if (kind == "clip") {
    std::string line = "  - clip " + textOf(m, "clipId");
    if (!textOf(m, "trackId").empty()) line += " on track " + textOf(m, "trackId");
    line += ": frames [" + frameOf(m, "startFrame") + ", " + frameOf(m, "endFrame") + ")";
    if (!textOf(m, "source").empty()) line += ", source " + textOf(m, "source");
    return line;
  }
  if (kind == "media") {
    std::string line = "  - media asset " + textOf(m, "ref");
    if (!textOf(m, "name").empty()) line += " (" + textOf(m, "name") + ")";
    return line + " - call inspect_media on the ref to view it";
  }
  if (kind == "gap") {
    return "  - gap on track " + textOf(m, "trackId") + ": empty frames [" +
           frameOf(m, "startFrame") + ", " + frameOf(m, "endFrame") +
           ") = " + textOf(m, "startTimecode") + dash + textOf(m, "endTimecode") + " (" +
           frameOf(m, "durationFrames") + " frames, no clip there)";
  }
  return {};
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// What ends a word that cannot hold a blank or a quote.
bool isTerminator(char c) {
  return isBlank(c) || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '"' || c == '\'' ||
         c == '<' || c == '>' || c == '|';
}

// What ends any path: a line, or a character no folder name holds on the systems paths come from.
bool endsAnyPath(char c) {
  return c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '"' || c == '<' || c == '>' ||
         c == '|';
}

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const std::array<const char*, 15> kRoots = {
    "Users", "home", "root", "var",  "tmp", "private",      "Volumes", "mnt",
    "media", "opt",  "srv",  "data", "etc", "Applications", "Library"};

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool knownRootAt(const std::string& s, std::size_t i) {
  if (s[i] != '/') return false;
  for (const std::string_view r : kRoots) {
    if (s.compare(i + 1, r.size(), r) == 0 && i + 1 + r.size() < s.size() &&
        s[i + 1 + r.size()] == '/')
      return true;
  }
  return false;
}

// The folders at the top of this machine's file system (/usr, /run, /snap, ...), read once: a
// word that starts with one of them names a real place here ("/run/media/ann/USB/a.mp4"), where
// prose ("/r/kites") and a site's path ("/en/docs") name none.
bool topFolderAt(const std::string& s, std::size_t i) {
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code isDir;
      if (std::filesystem::is_directory(it->path(), isDir)) out.insert(it->path().filename());
    }
    return out;
  }();
  if (s[i] != '/') return false;
  const auto slash = s.find('/', i + 1);
  if (slash == std::string::npos || slash == i + 1) return false;
  const std::string_view name(s.data() + i + 1, slash - i - 1);
  if (name.find_first_of(" \t\n\"'<>|") != std::string_view::npos) return false;
  return names.count(name) > 0;
}

bool fileSchemeBefore(const std::string& s, std::size_t i) {
  return i >= 7 && lower(s.substr(i - 7, 7)) == "file://";
}

// Whether a "/" or "~/" at i begins a path: at the start of a word, after "=", "(", "[", ",",
// ";" or ":" (but not the "//" of a web address's scheme), or right after "file://". A "/" inside
// a word ("and/or", "1/2") or after a web address's host is not one.
bool opensPath(const std::string& s, std::size_t i) {
  if (i == 0) return true;
  const char before = s[i - 1];
  if (before == ':') return s.compare(i, 2, "//") != 0;
  if (isTerminator(before) || before == '(' || before == '[' || before == '=' || before == ',' ||
      before == ';')
    return true;
  return fileSchemeBefore(s, i);
}

// Whether i lies inside a web address (a word with a scheme other than file, or one beginning
// "www."): a root in its path ("https://example.com/home/kites") names a page, not a folder here.
bool insideWebAddress(const std::string& s, std::size_t i) {
  std::size_t w = i;
  while (w > 0 && !isTerminator(s[w - 1]) && s[w - 1] != '(' && s[w - 1] != '[') --w;
  const std::string word = s.substr(w, i - w);
  if (lower(word.substr(0, 4)) == "www.") return true;
  const auto p = word.find("://");
  if (p == std::string::npos) return false;
  std::size_t q = p;
  while (q > 0 && (std::isalnum(static_cast<unsigned char>(word[q - 1])) || word[q - 1] == '+' ||
                   word[q - 1] == '-' || word[q - 1] == '.'))
    --q;
  const std::string scheme = lower(word.substr(q, p - q));
  return !scheme.empty() && scheme != "file";
}

enum class PathStart {
  None,
  // A known root inside a word (after other text): it runs as far as the word.
  InWord,
  // Where a word starts, or a drive path, a share or a file address: it may run across blanks.
  AtWord,
};

struct Start {
  PathStart kind = PathStart::None;
  std::size_t body = 0;  // where the first folder name begins
};

// Only what names a real absolute location starts a path: a drive ("C:\"), a share ("\\nas"), a
// known root ("/home/", "/Users/", ...) wherever it occurs, a folder at the top of this machine
// where a word starts, the home folder ("~/") and a file address's path. A "/" before anything
// else ("/r/kites", "/en/docs") is prose or a site's path and stays.
Start pathStartAt(const std::string& s, std::size_t i) {
  const std::size_t n = s.size();
  if (i + 2 < n && isAlpha(s[i]) && s[i + 1] == ':' && isSeparator(s[i + 2]) &&
      (i == 0 || !(isAlpha(s[i - 1]) || s[i - 1] == ':')))
    return {PathStart::AtWord, i + 3};
  if (s.compare(i, 2, "\\\\") == 0 && i + 2 < n && !isTerminator(s[i + 2]))
    return {PathStart::AtWord, i + 2};
  if (s.compare(i, 2, "~/") == 0) {
    if (i + 2 < n && !isTerminator(s[i + 2]) && s[i + 2] != '/' && opensPath(s, i))
      return {PathStart::AtWord, i + 2};
    return {};
  }
  if (s[i] != '/' || i + 1 >= n || s[i + 1] == '/' || isTerminator(s[i + 1])) return {};
  if (fileSchemeBefore(s, i)) return {PathStart::AtWord, i + 1};
  if (!knownRootAt(s, i)) {
    if (topFolderAt(s, i) && opensPath(s, i)) return {PathStart::AtWord, i + 1};
    return {};
  }
  if (opensPath(s, i)) return {PathStart::AtWord, i + 1};
  if (insideWebAddress(s, i)) return {};
  return {PathStart::InWord, i + 1};
}

// A web address starts at k: a scheme of letters, digits, "+", "-" or "." and "://", or "www.".
bool webAddressAt(const std::string& s, std::size_t k) {
  if (k >= s.size() || !isAlpha(s[k])) return false;
  if (lower(s.substr(k, 4)) == "www.") return true;
  std::size_t j = k;
  while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '+' ||
                          s[j] == '-' || s[j] == '.'))
    ++j;
  return s.compare(j, 3, "://") == 0;
}

// Whether the word at k begins another path or a web address (perhaps quoted or bracketed).
bool anotherStartsAt(const std::string& s, std::size_t k) {
  if (k < s.size() && (s[k] == '\'' || s[k] == '"' || s[k] == '(' || s[k] == '[')) ++k;
  return k < s.size() && (pathStartAt(s, k).kind == PathStart::AtWord || webAddressAt(s, k));
}

// A file's name (closing punctuation aside): something after a dot that is not its first
// character, one to four letters or digits beginning with a letter ("cut.mp4", "IMG_1.MOV").
// Nothing lies below a file.
bool looksLikeFileName(const std::string& s, std::size_t from, std::size_t to) {
  std::string seg = s.substr(from, to - from);
  while (!seg.empty() &&
         std::string_view(".,;:!?)]'\"`").find(seg.back()) != std::string_view::npos)
    seg.pop_back();
  const auto dot = seg.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = seg.substr(dot + 1);
  if (ext.empty() || ext.size() > 4 || !isAlpha(ext[0])) return false;
  return std::all_of(ext.begin(), ext.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// A "'" between letters ("Mom's") belongs to its word.
bool apostropheAt(const std::string& s, std::size_t k) {
  return s[k] == '\'' && k > 0 && isAlpha(s[k - 1]) && k + 1 < s.size() && isAlpha(s[k + 1]);
}

// Slashed words of prose: never the rest of a folder name.
bool proseSlashWord(const std::string& word) {
  static const std::array<const char*, 13> kWords = {
      "and/or",  "w/o",       "w/",     "n/a", "s/he",   "he/she", "his/her",
      "him/her", "either/or", "yes/no", "y/n", "on/off", "i/o"};
  std::string w = lower(word);
  while (!w.empty() && std::ispunct(static_cast<unsigned char>(w.back())) && w.back() != '/')
    w.pop_back();
  for (const char* p : kWords)
    if (w == p) return true;
  return false;
}

// Whether the path running from `from` goes on across the blanks at j: only when its last name is
// not a file's, the clause does not end before them, and the next separator on the line belongs
// to the same path: in a word that continues a folder name ("Client Work/cut"), reached through
// words that hold no other path, web address, clause end or open bracket, and not a slashed word
// of prose ("and/or", "1/2", "12/16/2026").
bool continuesAcross(const std::string& s, std::size_t from, std::size_t j) {
  std::size_t segStart = from;
  for (std::size_t k = from; k < j; ++k)
    if (isSeparator(s[k])) segStart = k + 1;
  if (looksLikeFileName(s, segStart, j)) return false;
  const char before = s[j - 1];
  if (before == ',' || before == ';' || before == ':') return false;
  int open = 0;
  std::size_t k = j;
  while (k < s.size()) {
    while (k < s.size() && isBlank(s[k])) ++k;
    if (k >= s.size() || isTerminator(s[k]) || anotherStartsAt(s, k)) return false;
    const std::size_t word = k;
    while (k < s.size() && !isSeparator(s[k]) && (!isTerminator(s[k]) || apostropheAt(s, k))) {
      if (s[k] == '(' || s[k] == '[') ++open;
      if ((s[k] == ')' || s[k] == ']') && open > 0) --open;
      ++k;
    }
    if (k < s.size() && isSeparator(s[k])) {
      if (k == word || open > 0) return false;
      std::size_t end = k;
      while (end < s.size() && !isTerminator(s[end])) ++end;
      if (proseSlashWord(s.substr(word, end - word))) return false;
      const bool digitsBefore = std::all_of(
          s.begin() + static_cast<std::ptrdiff_t>(word), s.begin() + static_cast<std::ptrdiff_t>(k),
          [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
      if (digitsBefore && k + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[k + 1])))
        return false;
      return true;
    }
    // A word with no separator: the clause may end with it.
    if (k < s.size() && isBlank(s[k])) {
      const char last = s[k - 1];
      if (last == ',' || last == ';' || last == ':') return false;
    }
  }
  return false;
}

// The length of the absolute path starting at i, or 0. Folder names hold blanks ("Alice
// Smith/Client Work"), so a path runs across blanks while the next separator still belongs to it
// (continuesAcross), and to the end of its line, a double quote, < > or | at most; a path opened
// by a quote also ends at its closing quote (a "'" before a letter is an apostrophe: "Bob's
// Files"). Whatever follows its last separator is kept as its base name, so the words after a path
// stay.
std::size_t pathAt(const std::string& s, std::size_t i) {
  const Start start = pathStartAt(s, i);
  if (start.kind == PathStart::None) return 0;
  std::size_t j = start.body;
  if (start.kind == PathStart::InWord) {
    while (j < s.size() && !isTerminator(s[j])) ++j;
    return j - i;
  }
  const char quote =
      i > 0 && (s[i - 1] == '\'' || s[i - 1] == '"' || s[i - 1] == '`') ? s[i - 1] : 0;
  for (; j < s.size(); ++j) {
    const char c = s[j];
    if (endsAnyPath(c)) break;
    if (quote && c == quote && !(quote == '\'' && j + 1 < s.size() && isAlpha(s[j + 1]))) break;
    if (isBlank(c) && !continuesAcross(s, i, j)) break;
  }
  return j - i;
}

std::string baseName(const std::string& path) {
  std::string p = path;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  const auto cut = p.find_last_of("/\\");
  std::string last = cut == std::string::npos ? p : p.substr(cut + 1);
  return last.empty() ? path : last;
}

std::size_t jsonLength(const Json& value) {
  return utf16Length(dumpText(value));
}

}  // namespace

std::string composeModelText(const std::string& text, const Json& attachments,
                             const Json& mentions) {
  std::vector<std::string> blocks;
  if (mentions.is_array()) {
    std::string lines;
    for (const auto& m : mentions) {
      const std::string line = mentionLine(m);
      if (!line.empty()) lines += "\n" + line;
    }
    if (!lines.empty()) {
      blocks.push_back(
          "Editor context the user attached to THIS message - treat these refs as the subject of "
          "the request (FRAMES; ranges are half-open, end exclusive):" +
          lines);
    }
  }
  if (attachments.is_array() && !attachments.empty()) {
    std::string block =
        "Attached file(s), already saved as project library assets. Reference each by its ref in "
        "tools (add_clips source, inspect_media, get_transcript, ...) - never a filesystem path - "
        "and don't ask the user to re-provide them. To SEE or analyze one, call `inspect_media` "
        "with its ref:";
    for (const auto& a : attachments) {
      std::string kind = textOf(a, "kind");
      if (kind.empty()) kind = "file";
      const std::string caption = textOf(a, "caption");
      std::string ref = textOf(a, "path");
      // A path on the user's machine is never a reference and never leaves it: the name alone.
      if (!ref.empty() && (ref[0] == '/' || ref[0] == '\\' ||
                           (ref.size() > 2 && isAlpha(ref[0]) && ref[1] == ':'))) {
        ref = baseName(ref);
      }
      if (ref.empty()) ref = caption;
      if (ref.empty()) ref = "file";
      block += "\n  - " + kind + (caption.empty() ? "" : " (" + caption + ")") + ": " + ref;
    }
    blocks.push_back(block);
  }
  if (blocks.empty()) return text;
  std::string joined;
  for (std::size_t i = 0; i < blocks.size(); ++i) joined += (i ? "\n\n" : "") + blocks[i];
  return text.empty() ? joined : text + "\n\n" + joined;
}

std::string scrubPathsInText(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = pathAt(s, i);
    if (n == 0) {
      out += s[i++];
      continue;
    }
    out += baseName(s.substr(i, n));
    i += n;
  }
  return out;
}

Json scrubAbsolutePaths(const Json& value) {
  if (value.is_string()) return scrubPathsInText(value.get<std::string>());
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

std::size_t utf16Length(const std::string& text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

std::string utf16Prefix(const std::string& text, std::size_t units) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    const std::size_t cost = len == 4 ? 2 : 1;
    if (used + cost > units) break;
    used += cost;
    i += len;
  }
  return text.substr(0, std::min(i, text.size()));
}

Json capToolResult(const Json& result, std::size_t maxChars) {
  const std::size_t total = jsonLength(result);
  if (total <= maxChars) return result;
  const std::string note = "result exceeded " + std::to_string(maxChars) +
                           " chars and was truncated \u2014 narrow your request (smaller range / "
                           "fewer items) or ask for a summary.";
  const std::size_t noteLen = utf16Length(note);
  const std::size_t budget = maxChars > noteLen + 64 ? maxChars - noteLen - 64 : 0;
  if (result.is_object()) {
    Json copy = result;
    std::vector<std::pair<std::size_t, std::string>> texts;
    for (auto it = copy.begin(); it != copy.end(); ++it) {
      if (it->is_string()) texts.emplace_back(utf16Length(it->get<std::string>()), it.key());
    }
    std::stable_sort(texts.begin(), texts.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [len, key] : texts) {
      const std::size_t now = jsonLength(copy);
      if (now <= budget) break;
      const std::size_t over = now - budget;
      const std::size_t keep = len > over + 64 ? len - over - 64 : 0;
      const std::string kept = utf16Prefix(copy[key].get<std::string>(), keep);
      const std::size_t removed = len - utf16Length(kept);
      copy[key] = kept + "\u2026[truncated " + std::to_string(removed) + " chars]";
    }
    copy["_truncated"] = true;
    copy["_note"] = note;
    if (jsonLength(copy) <= maxChars) return copy;
  }
  Json ok = true;
  if (result.is_object() && result.contains("ok")) ok = result["ok"];
  return Json{{"ok", ok},
              {"_truncated", true},
              {"_note", note},
              {"_preview", utf16Prefix(dumpText(result), std::min<std::size_t>(maxChars, 4000))}};
}

Json collectInferenceAttachments(const Json& raw, const ProjectStoreAccess* store) {
  Json out = Json::array();
  if (!store || !raw.is_array()) return out;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(store->projectDir(), ec);
  for (const auto& item : raw) {
    const std::string path = textOf(item, "path");
    if (path.empty()) continue;
    try {
      // Only media of the project itself: a tool result naming an outside file must not make the
      // model's next round carry the bytes of the user's other files.
      std::optional<std::string> resolved = store->resolveMediaRef(path);
      if (!resolved) resolved = store->resolveRef(path);
      if (!resolved) continue;
      const fs::path real = fs::weakly_canonical(*resolved, ec);
      if (ec) continue;
      const auto rel = real.lexically_relative(root);
      if (rel.empty() || *rel.begin() == "..") continue;
      const Bytes bytes = store->readBytes(real.string());
      const std::string data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      const auto dot = path.find_last_of('.');
      const auto slash = path.find_last_of("/\\");
      const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
      std::string kind = textOf(item, "kind");
      out.push_back({{"kind", kind.empty() ? "image" : kind},
                     {"b64", api::toB64(data)},
                     {"caption", textOf(item, "caption")},
                     {"fps", item.contains("fps") ? item["fps"] : Json()},
                     {"ext", hasExt ? path.substr(dot) : ""}});
    } catch (const std::exception&) {
      // Unreadable: skipped, the others still go.
    }
  }
  return out;
}

}  // namespace rk::agent
