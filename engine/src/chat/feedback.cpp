#include "chat/feedback.h"

#include "agent/shaping.h"

namespace rk::chat {

namespace {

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
  // Each member only when there is something for it: a report from an empty chat has no
  // conversation.
  if (!transcript.is_null() && !(transcript.is_array() && transcript.empty()))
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
  // Every absolute path, wherever it points and whatever blanks its folders hold: a bundle leaves
  // the machine, and any folder above a file (a home, a mount, a share) can name the user. The
  // whole bundle is read as the machine's text: it goes to the maker, who needs no names.
  bundle = agent::scrubMachineTextIn(bundle);
  auto size = [&bundle] { return agent::utf16Length(dumpText(bundle)); };
  if (size() > cap) bundle.erase("manifests");
  if (size() > cap) bundle.erase("timeline");
  if (size() > cap && memberOf(bundle, "transcript").is_array() &&
      bundle["transcript"].size() > 20) {
    Json& t = bundle["transcript"];
    t.erase(t.begin(), t.end() - 20);
  }
  return bundle;
}

}  // namespace rk::chat
