#include "project/sweeps.h"

#include <optional>

#include "project/runtime.h"
#include "store/held_media.h"

namespace rk::project {

namespace {

std::string internalsFile(const ProjectStoreAccess& store, const char* name) {
  return joinPath({store.projectDir(), INTERNAL_DIR, name});
}

// The file's text and JSON, null when it does not exist; throws when it exists but cannot be read
// or parsed.
struct ReferenceFile {
  std::string text;
  Json json;
};
std::optional<ReferenceFile> readReferenceFile(const ProjectStoreAccess& store,
                                               const std::string& path) {
  std::string text;
  try {
    text = store.readText(path);
  } catch (...) {
    if (!store.exists(path)) return std::nullopt;
    throw;
  }
  Json json = Json::parse(text);
  return ReferenceFile{std::move(text), std::move(json)};
}

bool isListOrAbsent(const Json& obj, const char* key) {
  return !obj.contains(key) || obj[key].is_array();
}

// The media references of a timeline document; false when it is not of the timeline's shape, so
// the caller counts its whole text instead of what this walk could see.
bool timelineRefs(const Json& timeline, std::string& out) {
  if (!timeline.is_object() || !isListOrAbsent(timeline, "tracks")) return false;
  if (!timeline.contains("tracks")) return true;
  bool whole = true;
  for (const auto& track : timeline["tracks"]) {
    if (!track.is_object() || !isListOrAbsent(track, "clips")) {
      whole = false;
      continue;
    }
    if (!track.contains("clips")) continue;
    for (const auto& clip : track["clips"]) {
      if (!clip.is_object()) {
        whole = false;
        continue;
      }
      if (!clip.contains("media_ref")) continue;
      if (!clip["media_ref"].is_string()) {
        whole = false;
        continue;
      }
      const auto ref = clip["media_ref"].get<std::string>();
      if (!ref.empty()) out += ref + "\n";
    }
  }
  return whole;
}

struct References {
  std::string text;
  Json catalog;
};

// What the catalog's ids and paths name; false when a row holds an id or path of the wrong type.
bool catalogRefs(const Json& catalog, std::string& out) {
  if (!catalog.contains("clips")) return true;
  bool whole = true;
  for (const auto& clip : catalog["clips"]) {
    for (const char* key : {"id", "path"}) {
      if (!clip.contains(key)) continue;
      if (!clip[key].is_string()) {
        whole = false;
        continue;
      }
      out += clip[key].get<std::string>() + "\n";
    }
  }
  return whole;
}

// What the chat session's checkpoints name; false when it is not of the session file's shape.
bool transcriptRefs(const Json& transcript, std::string& out) {
  if (!transcript.is_object() || !isListOrAbsent(transcript, "requests")) return false;
  if (!transcript.contains("requests")) return true;
  bool whole = true;
  for (const auto& request : transcript["requests"]) {
    if (!request.is_object()) {
      whole = false;
      continue;
    }
    if (!request.contains("checkpoint")) continue;
    const auto& checkpoint = request["checkpoint"];
    if (!checkpoint.is_object()) {
      whole = false;
      continue;
    }
    for (const char* key : {"timeline", "timeline_after"}) {
      if (checkpoint.contains(key) && !checkpoint[key].is_null() &&
          !timelineRefs(checkpoint[key], out)) {
        whole = false;
      }
    }
  }
  return whole;
}

// Every media name the project's persisted files hold. A timeline or chat file of the wrong shape
// counts with its whole text: what this walk cannot see may still be the only mention of some
// media. A catalog that does not read row by row stops the sweep like one that does not parse:
// its rows may have named what nothing else names, and readers move it aside, which loses that.
References persistedReferences(const ProjectStoreAccess& store) {
  References refs;
  if (auto catalog = readReferenceFile(store, internalsFile(store, "library.json"))) {
    if (!readsAsCatalogRows(catalog->json, store.projectDir())) {
      throw std::runtime_error("internals/library.json is not a catalog of rows");
    }
    refs.catalog = catalog->json;
    if (!catalogRefs(catalog->json, refs.text)) refs.text += catalog->text + "\n";
  }
  if (auto timeline = readReferenceFile(store, internalsFile(store, "timeline.json"))) {
    if (!timelineRefs(timeline->json, refs.text)) refs.text += timeline->text + "\n";
  }
  // The chat session file, and its older location, which the chat reads while the newer file is
  // missing and whose checkpoints are then the only mention of their media.
  for (const char* name : {"transcript.json", "chat/transcript.json"}) {
    if (auto transcript = readReferenceFile(store, internalsFile(store, name))) {
      if (!transcriptRefs(transcript->json, refs.text)) refs.text += transcript->text + "\n";
    }
  }
  // Documents moved aside as corrupt still name what they held; their text counts as it is.
  for (const char* folder : {"", "chat"}) {
    const std::string dir = joinPath({store.projectDir(), INTERNAL_DIR, folder});
    std::vector<DirEntry> entries;
    try {
      entries = store.readDir(dir);
    } catch (...) {
      if (store.exists(dir)) throw;
      continue;
    }
    for (const auto& entry : entries) {
      if (entry.isDirectory || entry.name.find(".corrupt-") == std::string::npos) continue;
      refs.text += store.readText(joinPath({dir, entry.name})) + "\n";
    }
  }
  return refs;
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
    for (const auto& name : settleHeldMedia(store, entries, catalogNames(refs.catalog))) {
      refs.text += name + "\n";
    }
  } catch (const std::exception& e) {
    reportError("project.gc.sweep", describe(e));
    return result;
  }
  for (const auto& entry : entries) {
    if (entry.isDirectory) continue;
    const std::string id = ownedMediaId(entry.name);
    if (id.empty() || refs.text.find(id) != std::string::npos) continue;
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
      // A run_ffmpeg call works in a scratch folder of its own and removes it however it ends;
      // one still there at a close (the program was killed mid-run) belongs to no run.
      const bool abandonedRun = folder.name == "ffmpeg" && file.name.rfind(".run-", 0) == 0;
      if (file.isDirectory && !abandonedRun) continue;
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
