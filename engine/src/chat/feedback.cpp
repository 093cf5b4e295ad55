#include "chat/feedback.h"

#include "agent/shaping.h"

namespace rk::chat {

namespace {

// Characters that end a path written inside a sentence.
bool endsPath(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '"' ||
         c == '\'' || c == '<' || c == '>' || c == '|' || c == ')' || c == ']' || c == ',' ||
         c == ';';
}

// Whether a path may begin right after this character: the start of a word, a value after "=",
// an opening bracket or the "file://" of an address. A "/" inside a word ("and/or", "iw/2") or
// after a web address's host is not a path.
bool opensPath(const std::string& s, std::size_t i) {
  if (i == 0) return true;
  const char before = s[i - 1];
  if (endsPath(before) || before == '(' || before == '[' || before == '=' || before == ':')
    return before != ':' || s.compare(i, 2, "//") != 0;  // "https://host" is an address
  if (i >= 7) {
    std::string scheme = s.substr(i - 7, 7);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "file://";
  }
  return false;
}

// Every absolute path in a text reduced to its last name, wherever it points: a bundle leaves the
// machine, and any folder above a file (a home, a mount, a share) can name the user or their
// layout. "~/..." counts too; whole values that are one path keep their blanks ("My Videos").
std::string scrubEveryPath(const std::string& text) {
  auto baseName = [](std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto cut = p.rfind('/');
    const std::string last = cut == std::string::npos ? p : p.substr(cut + 1);
    return last.empty() ? std::string("/") : last;
  };
  const bool wholePath =
      (text.starts_with('/') || text.starts_with("~/")) && text.find('\n') == std::string::npos;
  if (wholePath) return baseName(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const bool home = text.compare(i, 2, "~/") == 0;
    const std::size_t slash = home ? i + 1 : i;
    const bool starts = (text[i] == '/' || home) && opensPath(text, i) && slash + 1 < text.size() &&
                        !endsPath(text[slash + 1]) && text[slash + 1] != '/';
    if (!starts) {
      out += text[i++];
      continue;
    }
    std::size_t end = slash + 1;
    while (end < text.size() && !endsPath(text[end])) ++end;
    out += baseName(text.substr(i, end - i));
    i = end;
  }
  return out;
}

Json readManifest(const ProjectStoreAccess& store, const char* rel) {
  try {
    const std::string path = store.projectDir() + "/" + rel;
    if (!store.exists(path)) return Json();
    Json doc = Json::parse(store.readText(path), nullptr, false);
    return doc.is_discarded() ? Json() : doc;
  } catch (const std::exception&) {
    return Json();
  }
}

}  // namespace

Json buildFeedbackBundle(const ProjectStoreAccess* store, const Json& transcript,
                         const Json& timeline, std::size_t cap) {
  Json bundle = Json::object();
  bundle["transcript"] = transcript;
  if (!timeline.is_null()) bundle["timeline"] = timeline;
  if (store) {
    Json manifests = Json::object();
    const Json project = readManifest(*store, "internals/project.json");
    const Json library = readManifest(*store, "internals/library.json");
    if (!project.is_null()) manifests["project"] = project;
    if (!library.is_null()) manifests["library"] = library;
    if (!manifests.empty()) bundle["manifests"] = manifests;
  }
  // Ours first, so a whole value that is one path keeps its blanks; the model's scrub then takes
  // drive letters and network shares.
  bundle = agent::mapTexts(bundle, [](const std::string& text) {
    return agent::scrubPathsInText(scrubEveryPath(text));
  });
  auto size = [&bundle] { return agent::utf16Length(dumpText(bundle)); };
  if (size() > cap) bundle.erase("manifests");
  if (size() > cap) bundle.erase("timeline");
  if (size() > cap && bundle["transcript"].is_array() && bundle["transcript"].size() > 20) {
    Json& t = bundle["transcript"];
    t.erase(t.begin(), t.end() - 20);
  }
  return bundle;
}

}  // namespace rk::chat
