/*
 * Chooses and checks the file an export is written to. exportDestination either validates a
 * requested absolute path or, without one, builds a stem from the requested name or the project
 * and searches for a free numbered file. exportStem turns free text into a file name stem, working
 * on code points between decode and encode, and falls back to a name its caller supplies.
 * freeDestinationIn runs the same search in a given folder. Problems with a requested path are
 * returned as text in the result's error.
 */
#include "tools/export/destination.h"

#include <algorithm>
#include <array>

#include <chrono>
#include <functional>

#include "lib/base36.h"
#include "lib/utf8.h"

namespace rk::exporting {

namespace {

// UTF-8 decoding into code points; invalid bytes become U+FFFD so nothing is silently merged.
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one. The length is
    // checked against the end of the text before the following bytes are read.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool valid = true;
    for (int k = 1; k < len; ++k) {
      const unsigned char cc = s[i + k];
      if ((cc >> 6) != 2) valid = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!valid) {
      out.push_back(0xFFFD);
      // Only the bad lead byte is skipped, so a valid character right after a broken sequence is
      // still decoded.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string encode(const std::vector<char32_t>& cps) {
  std::string out;
  for (char32_t cp : cps) appendUtf8(out, cp);
  return out;
}

bool dropped(char32_t c) {
  switch (c) {
    case '/':
    case '\\':
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      break;
  }
  // Control characters and invisible formatting characters go as well, since names that look the
  // same could otherwise differ.
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
      (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF)
    return true;
  return false;
}

bool blank(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xA0;
}

void trimBlanks(std::vector<char32_t>& v) {
  while (!v.empty() && blank(v.back())) v.pop_back();
  std::size_t i = 0;
  while (i < v.size() && blank(v[i])) ++i;
  v.erase(v.begin(), v.begin() + static_cast<long>(i));
}

std::string lower(std::string s) {
  // The cast matters: std::tolower is undefined for a negative char, which UTF-8 bytes can be
  // where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Windows reserves these names whatever the case and even with an extension, so "Con.mp4" would
// not be an ordinary file. "com1" matches, "com10" does not.
bool deviceName(const std::string& stem) {
  const std::string s = lower(stem);
  if (s == "con" || s == "prn" || s == "aux" || s == "nul") return true;
  if (s.size() == 4 && (s.rfind("com", 0) == 0 || s.rfind("lpt", 0) == 0) && s[3] >= '1' &&
      s[3] <= '9')
    return true;
  return false;
}

std::string afterLastSeparator(std::string_view s) {
  const auto at = s.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? s : s.substr(at + 1));
}

bool isAbsolute(const std::string& p) {
  if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return true;
  return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

// The first of "<stem>.mp4", "<stem> 2.mp4" ... "<stem> 999.mp4" whose file does not exist where
// pathFor puts it, else "<stem> <current ms>.mp4".
ExportDest freeDestination(const ProjectStoreAccess& store, const std::string& stem,
                           const std::function<std::string(const std::string& file)>& pathFor) {
  auto taken = [&store](const std::string& path) {
    try {
      return store.exists(path);
    } catch (...) {
      return false;  // an existence check that fails counts as free
    }
  };
  std::string file = stem + ".mp4";
  std::string path = pathFor(file);
  if (taken(path)) {
    bool found = false;
    // Numbering starts at 2 because the bare name counts as the first: with "clip.mp4" and "clip
    // 2.mp4" present the result is "clip 3.mp4". file and path are set together so they still
    // agree after the loop.
    for (int n = 2; n <= 999 && !found; ++n) {
      file = stem + " " + std::to_string(n) + ".mp4";
      path = pathFor(file);
      found = !taken(path);
    }
    if (!found) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
      file = stem + " " + std::to_string(ms) + ".mp4";
      path = pathFor(file);
    }
  }
  ExportDest d;
  d.ok = true;
  d.path = path;
  d.filename = file;
  return d;
}

}  // namespace

ExportDest freeDestinationIn(const ProjectStoreAccess& store, const std::string& folder) {
  std::string base = folder;
  std::replace(base.begin(), base.end(), '\\', '/');
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // A folder that is empty or not absolute falls back to the project's default export place
  // instead of failing.
  if (base.empty() || !isAbsolute(base)) {
    ExportDest d = exportDestination(store, std::nullopt, std::nullopt);
    return d;
  }
  ExportDest d = freeDestination(store, projectExportStem(store), [&base](const std::string& file) {
    // The root is the one base that keeps its slash, so it must not get a second. "D:\Out\" has
    // become "D:/Out" by now.
    return base == "/" ? "/" + file : base + "/" + file;
  });
  d.defaulted = true;
  return d;
}

// Goes through exportDestination so the path tested is the one an export would use: "/out/clip" is
// looked up as "/out/clip.mp4". A blank or refused path, or a failed check, counts as not taken.
bool destinationTaken(const ProjectStoreAccess& store, const std::string& outputPath) {
  const ExportDest d = exportDestination(store, std::nullopt, outputPath);
  if (!d.ok || d.defaulted) return false;
  try {
    return store.exists(d.path);
  } catch (...) {
    return false;
  }
}

// The extension is cut before the characters are filtered: "cuts/..my: cut.v2.mp4" becomes "..my:
// cut.v2", then "my cut.v2". The fallback is returned as given, so callers must pass a usable
// stem.
std::string exportStem(std::string_view raw, const std::string& fallback) {
  std::string base = afterLastSeparator(raw);
  // A trailing extension: a final "." followed by at least one character, none of them a dot.
  if (const auto dot = base.rfind('.'); dot != std::string::npos && dot + 1 < base.size())
    base = base.substr(0, dot);
  std::vector<char32_t> cps;
  for (char32_t c : decode(base)) {
    if (!dropped(c)) cps.push_back(c);
  }
  std::size_t lead = 0;
  while (lead < cps.size() && cps[lead] == '.') ++lead;
  cps.erase(cps.begin(), cps.begin() + static_cast<long>(lead));
  trimBlanks(cps);
  // The cap counts code points, so it cannot split a UTF-8 sequence. Trailing dots and blanks are
  // removed after it because the cut can expose new ones.
  if (cps.size() > 80) cps.resize(80);
  while (!cps.empty() && (cps.back() == '.' || blank(cps.back()))) cps.pop_back();
  trimBlanks(cps);
  const std::string stem = encode(cps);
  if (stem.empty() || deviceName(stem)) return fallback;
  return stem;
}

// "/work/My Film/" gives "My Film". Trailing separators go first, or the last part would be empty;
// a root or empty path leaves nothing and gets the fixed name.
std::string defaultExportStem(std::string_view projectDir) {
  std::string dir(projectDir);
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  std::vector<char32_t> cps = decode(afterLastSeparator(dir));
  trimBlanks(cps);
  const std::string base = encode(cps);
  return base.empty() ? "tavro-export" : base;
}

std::string projectExportStem(const ProjectStoreAccess& store) {
  const std::string folder = defaultExportStem(store.projectDir());
  // Read only: a record that does not parse is left where it is for the project's own checks.
  Json record;
  try {
    const std::string path = store.projectDir() + "/internals/project.json";
    // Parsing with exceptions off gives a discarded value for bad JSON, which is not an object and
    // so leads to the folder's name below.
    if (store.exists(path)) record = Json::parse(store.readText(path), nullptr, false);
  } catch (...) {
    return folder;  // unreadable: the folder's name still names the project
  }
  const auto it = record.is_object() ? record.find("name") : record.end();
  if (!record.is_object() || it == record.end() || !it->is_string()) return folder;
  // The name may hold characters a file name cannot: it goes through the same stem rule as a
  // requested name, with the folder's name when nothing of it is left. A separator in it is a
  // character of the name ("AC/DC"), not a folder, and the whole name is the stem.
  std::string name = it->get<std::string>();
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; }),
             name.end());
  // The added extension is there for exportStem to cut. Without it "Cut v1.2" would lose its ".2".
  return exportStem(name + ".mp4", folder);
}

ExportDest exportDestination(const ProjectStoreAccess& store,
                             const std::optional<std::string>& name,
                             const std::optional<std::string>& outputPath) {
  ExportDest d;
  std::string raw = outputPath.value_or("");
  // True for an empty string as well, so an empty output_path means the default destination.
  const bool blankPath = std::all_of(
      raw.begin(), raw.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  if (!outputPath || blankPath) {
    const std::string stem = exportStem(name.value_or(""), projectExportStem(store));
    d = freeDestination(store, stem,
                        [&store](const std::string& file) { return store.exportPath(file); });
    d.defaulted = true;
    return d;
  }
  if (!isAbsolute(raw)) {
    d.error = "output_path must be an absolute path (got '" + raw + "').";
    return d;
  }
  bool folder = false;
  // A failed folder check counts as not a folder, and the path goes on to the filename checks.
  try {
    folder = store.isDirectory(raw);
  } catch (...) {
  }
  if (folder) {
    d.error = "output_path '" + raw + "' is a folder; include the filename, e.g. '" + raw +
              "/video.mp4'.";
    return d;
  }
  const auto sep = raw.find_last_of("/\\");
  std::string parent = sep == std::string::npos ? "" : raw.substr(0, sep);
  std::string file = sep == std::string::npos ? raw : raw.substr(sep + 1);
  if (parent.size() == 2 && parent[1] == ':') parent += "/";  // a bare drive means its root
  if (file.empty()) {
    d.error = "output_path '" + raw + "' has no filename.";
    return d;
  }
  const auto dot = file.rfind('.');
  // A leading dot alone is no extension, so ".take" becomes ".take.mp4". The comparison ignores
  // case and "A.MP4" keeps its spelling, while "clip." has an empty extension and is refused.
  if (dot != std::string::npos && dot != 0) {
    const std::string ext = lower(file.substr(dot + 1));
    if (ext != "mp4") {
      d.error = "mp4 exports must end in .mp4 (got '." + ext + "').";
      return d;
    }
  } else {
    file += ".mp4";
  }
  std::replace(parent.begin(), parent.end(), '\\', '/');
  // "/clip.mp4" has an empty parent, so the root slash is put back.
  if (parent.empty()) {
    d.path = "/" + file;
  } else {
    d.path = parent.back() == '/' ? parent + file : parent + "/" + file;
  }
  d.ok = true;
  d.filename = file;
  d.defaulted = false;
  return d;
}

// The name stays in the destination's folder and keeps the .mp4 ending: "/out/a.mp4" becomes
// "/out/a.part-", six random characters and ".mp4".
std::string stagingPathFor(const std::string& destination) {
  const std::string tag = ".part-" + randomBase36(6) + ".mp4";
  if (destination.size() >= 4 && lower(destination.substr(destination.size() - 4)) == ".mp4")
    return destination.substr(0, destination.size() - 4) + tag;
  return destination + tag;
}

// For comparing destinations, not for opening files: "C:\Out\A.MP4" and "c:/out/a.mp4" give the
// same key.
std::string normalizedDestKey(const std::string& path) {
  std::string key = path;
  std::replace(key.begin(), key.end(), '\\', '/');
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return lower(key);
}

}  // namespace rk::exporting
