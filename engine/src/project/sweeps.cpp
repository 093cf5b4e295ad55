#include "project/sweeps.h"

#include <optional>

#include "project/runtime.h"

namespace rk::project {

namespace {

std::string internalsFile(const ProjectStoreAccess& store, const char* name) {
  return joinPath({store.projectDir(), INTERNAL_DIR, name});
}

// The file's JSON, null when it does not exist; throws when it exists but cannot be read or
// parsed.
std::optional<Json> readReferenceFile(const ProjectStoreAccess& store, const std::string& path) {
  std::string text;
  try {
    text = store.readText(path);
  } catch (...) {
    if (!store.exists(path)) return std::nullopt;
    throw;
  }
  return Json::parse(text);
}

void timelineRefs(const Json& timeline, std::string& out) {
  if (!timeline.is_object() || !timeline.contains("tracks") || !timeline["tracks"].is_array()) {
    return;
  }
  for (const auto& track : timeline["tracks"]) {
    if (!track.is_object() || !track.contains("clips") || !track["clips"].is_array()) continue;
    for (const auto& clip : track["clips"]) {
      if (!clip.is_object() || !clip.contains("media_ref") || !clip["media_ref"].is_string()) {
        continue;
      }
      const auto ref = clip["media_ref"].get<std::string>();
      if (!ref.empty()) out += ref + "\n";
    }
  }
}

struct References {
  std::string text;
  Json catalog;
};

References persistedReferences(const ProjectStoreAccess& store) {
  References refs;
  if (auto catalog = readReferenceFile(store, internalsFile(store, "library.json"))) {
    refs.catalog = *catalog;
    if (catalog->is_object() && catalog->contains("clips") && (*catalog)["clips"].is_array()) {
      for (const auto& clip : (*catalog)["clips"]) {
        if (clip.is_object() && clip.contains("path") && clip["path"].is_string()) {
          refs.text += clip["path"].get<std::string>() + "\n";
        }
      }
    }
  }
  if (auto timeline = readReferenceFile(store, internalsFile(store, "timeline.json"))) {
    timelineRefs(*timeline, refs.text);
  }
  if (auto transcript = readReferenceFile(store, internalsFile(store, "transcript.json"))) {
    if (transcript->is_object() && transcript->contains("requests") &&
        (*transcript)["requests"].is_array()) {
      for (const auto& request : (*transcript)["requests"]) {
        if (!request.is_object() || !request.contains("checkpoint")) continue;
        const auto& checkpoint = request["checkpoint"];
        if (!checkpoint.is_object()) continue;
        if (checkpoint.contains("timeline")) timelineRefs(checkpoint["timeline"], refs.text);
        if (checkpoint.contains("timeline_after")) {
          timelineRefs(checkpoint["timeline_after"], refs.text);
        }
      }
    }
  }
  // Catalogs moved aside as corrupt still name what they held; their text counts as it is.
  const std::string internals = joinPath({store.projectDir(), INTERNAL_DIR});
  for (const auto& entry : store.readDir(internals)) {
    if (entry.isDirectory || entry.name.find(".corrupt-") == std::string::npos) continue;
    refs.text += store.readText(joinPath({internals, entry.name})) + "\n";
  }
  return refs;
}

// The name without a final "." and letters or digits; read from the end, since a file name is
// the user's text.
std::string withoutExtension(const std::string& name) {
  auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  std::size_t i = name.size();
  while (i > 0 && alnum(name[i - 1])) --i;
  if (i == 0 || i == name.size() || name[i - 1] != '.') return name;
  return name.substr(0, i - 1);
}

std::string describe(const std::exception& e) {
  return e.what();
}

}  // namespace

SweepResult sweepOwnedMedia(const ProjectStoreAccess& store) {
  SweepResult result;
  if (!store.canRescanLibrary()) return result;
  std::vector<DirEntry> entries;
  try {
    entries = store.readDir(joinPath({store.projectDir(), "library"}));
  } catch (...) {
    return result;
  }
  if (entries.empty()) return result;
  // A catalog this session could not read may have named files no other file names.
  if (store.hadUnreadableFile()) return result;
  References refs;
  try {
    refs = persistedReferences(store);
  } catch (const std::exception& e) {
    reportError("project.gc.sweep", describe(e));
    return result;
  }
  for (const auto& entry : entries) {
    if (entry.isDirectory) continue;
    const std::string id = withoutExtension(entry.name);
    if (id.rfind("media_", 0) != 0) continue;
    if (refs.text.find(id) != std::string::npos) continue;
    // To the trash, never deleted: these are the only copies of bytes the user brought in.
    try {
      if (store.trash(joinPath({store.projectDir(), "library", entry.name}))) {
        result.removed.push_back(entry.name);
      }
    } catch (...) {
    }
  }
  return result;
}

SweepResult sweepArtifactCache(const ProjectStoreAccess& store, const ProxyKeyFn& proxyKey) {
  SweepResult result;
  if (!store.canRescanLibrary()) return result;
  const std::string cacheDir = joinPath({store.projectDir(), INTERNAL_DIR, "cache"});
  std::vector<DirEntry> folders;
  try {
    folders = store.readDir(cacheDir);
  } catch (...) {
    return result;
  }
  if (folders.empty()) return result;
  References refs;
  try {
    refs = persistedReferences(store);
  } catch (const std::exception& e) {
    reportError("project.gc.cache", describe(e));
    return result;
  }
  std::vector<std::string> liveKeys;
  if (refs.catalog.is_object() && refs.catalog.contains("clips") &&
      refs.catalog["clips"].is_array()) {
    for (const auto& clip : refs.catalog["clips"]) {
      if (!clip.is_object()) continue;
      if (clip.contains("id") && clip["id"].is_string()) {
        liveKeys.push_back(clip["id"].get<std::string>());
      }
      if (proxyKey && clip.contains("path") && clip["path"].is_string()) {
        liveKeys.push_back(proxyKey(clip["path"].get<std::string>()));
      }
    }
  }
  for (const auto& folder : folders) {
    if (!folder.isDirectory) continue;
    if (folder.name == "exports" || folder.name == "transcripts") continue;
    const bool assetDerived =
        folder.name == "proxies" || folder.name == "posters" || folder.name == "thumbnails";
    std::vector<DirEntry> files;
    try {
      files = store.readDir(joinPath({cacheDir, folder.name}));
    } catch (...) {
      continue;
    }
    for (const auto& file : files) {
      if (file.isDirectory) continue;
      if (refs.text.find(file.name) != std::string::npos) continue;
      bool live = false;
      if (assetDerived) {
        for (const auto& key : liveKeys) {
          if (!key.empty() && file.name.find(key) != std::string::npos) live = true;
        }
      }
      if (live) continue;
      try {
        store.remove(joinPath({cacheDir, folder.name, file.name}));
        result.removed.push_back(folder.name + "/" + file.name);
      } catch (...) {
      }
    }
  }
  return result;
}

}  // namespace rk::project
