#include "bundle/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>

#include "brand/brand.h"
#include "edit/aggregate.h"
#include "lib/atomic_write.h"
#include "project/runtime.h"
#include "store/held_media.h"
#include "store/row_file.h"
#include "timeline/document_json.h"

namespace rk::bundle {

namespace {

// A dot followed by letters or digits at the end, in lower case; "" when there is none.
std::string extensionOf(const std::string& name) {
  const std::string base = baseName(normalizeSlashes(name));
  const auto dot = base.rfind('.');
  if (dot == std::string::npos || dot + 1 == base.size()) return {};
  std::string ext = ".";
  for (std::size_t i = dot + 1; i < base.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(base[i]);
    if (!std::isalnum(c)) return {};
    ext.push_back(static_cast<char>(std::tolower(c)));
  }
  return ext;
}

// Catalog ids become entry names; only plain names may, so no id can place an entry outside
// library/ or hide one under another name.
bool isSafeEntryId(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id) {
    if (!(std::isalnum(c) || c == '_' || c == '-')) return false;
  }
  return true;
}

// A regular file that can be opened for reading now. A folder, a device or a pipe is no media
// file (a pipe would also block the open), and a file that cannot be opened counts as missing.
bool readableFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

std::string tooLargeMessage() {
  char limit[32];
  std::snprintf(limit, sizeof limit, "%.1f", static_cast<double>(PACK_MEDIA_BUDGET) / 1e9);
  return std::string("this project's media is too large to bundle (over ") + limit +
         " GB). Packing builds the archive in memory, so the limit is real rather than a "
         "preference.";
}

bool pathTaken(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// Moves the finished archive to its name only if nothing is there; false when the name is taken.
bool commitNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) {
    throw BundleError("couldn't save the bundle: " + std::string(std::strerror(errno)), false);
  }
  // A file system without the no-replace rename: a hard link fails the same way on a taken name.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  throw BundleError("couldn't save the bundle: " + std::string(std::strerror(errno)), false);
}

struct Entry {
  std::string name;
  std::string data;                 // buffered entries
  std::optional<std::string> file;  // streamed entries
  std::uint64_t length = 0;
};

class Archive {
 public:
  explicit Archive(const std::string& path) {
    int err = 0;
    zip_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip_) {
      zip_error_t e;
      zip_error_init_with_code(&e, err);
      const std::string text = zip_error_strerror(&e);
      zip_error_fini(&e);
      throw BundleError("couldn't create the bundle: " + text, false);
    }
  }
  ~Archive() {
    if (zip_) zip_discard(zip_);
  }
  void add(const Entry& entry) {
    zip_source_t* src =
        entry.file ? zip_source_file(zip_, entry.file->c_str(), 0,
                                     entry.length ? static_cast<zip_int64_t>(entry.length) : -1)
                   : zip_source_buffer(zip_, entry.data.data(), entry.data.size(), 0);
    if (!src) fail();
    const zip_int64_t index = zip_file_add(zip_, entry.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      fail();
    }
    if (zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) < 0) {
      fail();
    }
  }
  // Compresses and writes everything; streamed entries are read in chunks here.
  void close() {
    if (zip_close(zip_) < 0) fail();
    zip_ = nullptr;
  }

 private:
  [[noreturn]] void fail() {
    throw BundleError(std::string("couldn't write the bundle: ") + zip_strerror(zip_), false);
  }
  zip_t* zip_ = nullptr;
};

// One media item that made it into the bundle.
struct PackedMedia {
  Entry entry;
  Json row;     // the rewritten catalog row
  bool linked;  // collected from outside the project
  Json recordAsMissing;
};

bool flag(const Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_boolean() && it->get<bool>();
}

// Writes the archive to `temp`. Media is read while the archive is compressed, so a file that
// turns unreadable meanwhile fails this write; the caller then drops it and writes again.
void writeArchive(const std::string& temp, const std::deque<Entry>& entries) {
  Archive archive(temp);
  for (const auto& e : entries) archive.add(e);
  archive.close();
}

PackResult buildBundle(const ProjectStoreAccess& store, const edit::ProjectAggregate& agg,
                       const std::string& destination) {
  PackResult result;
  result.name = bundleBaseName(agg.project, store.projectDir());

  std::vector<PackedMedia> media;
  std::set<std::string> names;
  const Json clips =
      agg.library.is_object() && agg.library.contains("clips") && agg.library["clips"].is_array()
          ? agg.library["clips"]
          : Json::array();
  for (const auto& row : clips) {
    // A row that is not a record names nothing it could be bundled by: it is counted as missing.
    ++result.report.clips;
    const std::string id = textOf(row, "id");
    const std::string recorded = textOf(row, "path");
    const bool external = flag(row, "external");
    const Json missingRecord = Json{{"id", id}, {"path", recorded}};
    auto missing = [&] { result.report.missing.push_back(missingRecord); };
    // An owned item's path is project-relative; one that climbs out of the project names a
    // file that is not the project's to share.
    if (!isSafeEntryId(id) || (!external && hasParentSegment(recorded))) {
      missing();
      continue;
    }
    std::optional<std::string> resolved;
    std::uint64_t size = 0;
    try {
      if (external) {
        resolved = store.resolveRef(id);
      } else if (const RowFile file = ownedRowFile(store, recorded, RowFileUse::Read);
                 !file.path.empty()) {
        // A copied row's file only as the one rule allows it: never one reached through a link
        // that leads out of the library.
        resolved = file.path;
      }
      if (resolved) size = store.byteSize(*resolved).value_or(0);
    } catch (const std::exception&) {
      // A folder on the way that cannot be searched: the item cannot be found.
      resolved.reset();
    }
    // Resolution may fall through to another row's path: never one that climbs out either.
    const bool ownLinkedPath = external && resolved && *resolved == normalizeSlashes(recorded);
    if (!resolved || (hasParentSegment(*resolved) && !ownLinkedPath)) {
      missing();
      continue;
    }
    // Checked before the file that would cross the budget is touched.
    if (result.report.bytes + size > PACK_MEDIA_BUDGET) throw BundleError(tooLargeMessage());
    if (!readableFile(*resolved)) {
      missing();
      continue;
    }
    std::string ext = extensionOf(textOf(row, "filename"));
    if (ext.empty()) ext = extensionOf(recorded);
    if (ext.empty()) ext = extensionOf(*resolved);
    const std::string entryName = "library/" + id + ext;
    if (!names.insert(entryName).second) {
      missing();
      continue;
    }
    result.report.bytes += size;
    Json kept = row;
    kept["path"] = entryName;
    kept.erase("external");
    media.push_back({{entryName, {}, *resolved, size}, std::move(kept), external, missingRecord});
  }

  // Owned files that a lost catalog may have named have no row to be bundled by: reported, never
  // dropped in silence.
  try {
    const auto library = store.readDir(joinPath({store.projectDir(), "library"}));
    for (const auto& name : heldMedia(store, library, catalogNames(agg.library))) {
      result.report.missing.push_back(
          Json{{"id", ownedMediaId(name)}, {"path", "library/" + name}});
    }
  } catch (const std::exception&) {
    // No library folder, or one that cannot be listed: nothing held to report.
  }

  std::optional<Entry> thumbnail;
  try {
    const Bytes thumb =
        store.readBytes(joinPath({store.projectDir(), INTERNAL_DIR, "thumbnail.jpg"}));
    thumbnail =
        Entry{"internals/thumbnail.jpg", std::string(thumb.begin(), thumb.end()), std::nullopt, 0};
  } catch (const std::exception&) {
    // No thumbnail, or one that cannot be read: the bundle goes without it.
  }

  // Written beside its destination under a temporary name, then moved to the first free name.
  const std::string temp = destination + ".tmp-" + randomTempSuffix();
  try {
    for (;;) {
      std::deque<Entry> entries;  // buffers stay put until the archive is closed
      if (agg.project.is_object()) {
        entries.push_back({"internals/project.json", agg.project.dump(2), std::nullopt, 0});
      }
      entries.push_back(
          {"internals/timeline.json", timeline::writeTimelineText(agg.timeline), std::nullopt, 0});
      Json rewritten = Json::array();
      for (const auto& m : media) {
        entries.push_back(m.entry);
        rewritten.push_back(m.row);
      }
      Json library = agg.library.is_object() ? agg.library : Json::object();
      library["clips"] = rewritten;
      entries.push_back({"internals/library.json", library.dump(2), std::nullopt, 0});
      if (thumbnail) entries.push_back(*thumbnail);
      try {
        writeArchive(temp, entries);
        break;
      } catch (const BundleError&) {
        // Drop the media that turned unreadable since it was checked, and write again; with
        // none of them, the failure is the archive's own.
        const auto before = media.size();
        std::erase_if(media, [&](const PackedMedia& m) {
          if (readableFile(*m.entry.file)) return false;
          result.report.missing.push_back(m.recordAsMissing);
          result.report.bytes -= m.entry.length;
          return true;
        });
        if (media.size() == before) throw;
      }
    }
    for (const auto& m : media) {
      if (m.linked) ++result.report.collected;
    }
    std::string target = nextFreeBundlePath(destination);
    for (int attempt = 0; !commitNoReplace(temp, target); ++attempt) {
      if (attempt > 1000) throw BundleError("couldn't find a free name for the bundle", false);
      target = nextFreeBundlePath(target);
    }
    result.path = target;
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  return result;
}

}  // namespace

std::string bundleBaseName(const Json& project, const std::string& projectDir) {
  std::string name = trim(textOf(project, "name"));
  if (name.empty()) name = baseName(normalizeSlashes(projectDir, true));
  if (name.empty()) name = "project";
  return name;
}

std::string bundleFileName(const std::string& baseNameText) {
  std::string out;
  bool inRun = false;
  for (unsigned char c : baseNameText) {
    // Bytes of non-ASCII characters count as letters; every ASCII character outside the set,
    // the separators and control characters among them, is replaced.
    const bool keep = std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == ' ' || c >= 0x80;
    if (keep) {
      out.push_back(static_cast<char>(c));
      inRun = false;
    } else if (!inRun) {
      out.push_back('_');
      inRun = true;
    }
  }
  out = trim(out);
  if (out.empty()) out = "project";
  return out + "." + std::string(PACKAGE_EXT);
}

std::string nextFreeBundlePath(const std::string& path) {
  if (!pathTaken(path)) return path;
  const std::string folder = parentPath(path);
  const std::string file = baseName(path);
  const std::string packageSuffix = "." + std::string(PACKAGE_EXT);
  std::string stem = file, ext;
  if (file.size() > packageSuffix.size() &&
      file.compare(file.size() - packageSuffix.size(), packageSuffix.size(), packageSuffix) == 0) {
    stem = file.substr(0, file.size() - packageSuffix.size());
    ext = packageSuffix;
  } else if (auto dot = file.rfind('.'); dot != std::string::npos && dot > 0) {
    stem = file.substr(0, dot);
    ext = file.substr(dot);
  }
  // "Trailer 2" continues as "Trailer 3", not "Trailer 2 2".
  int n = 2;
  if (auto space = stem.rfind(' '); space != std::string::npos && space + 1 < stem.size()) {
    const std::string tail = stem.substr(space + 1);
    if (tail.find_first_not_of("0123456789") == std::string::npos && tail.size() < 9) {
      n = std::stoi(tail) + 1;
      stem = stem.substr(0, space);
    }
  }
  for (;; ++n) {
    const std::string candidate = joinPath({folder, stem + " " + std::to_string(n) + ext});
    if (!pathTaken(candidate)) return candidate;
  }
}

Task<PackResult> packProject(ProjectStoreAccess store, std::string destination) {
  // A folder that went away would be bundled as an empty project.
  auto present = project::projectRuntime().files.run([store] { store.requireFolder(); });
  co_await std::move(present);
  // One read model: the open document's timeline with its unsaved edits, catalog and settings.
  edit::ProjectAggregate agg = co_await edit::projectAggregate(store);
  auto build = [store, agg = std::move(agg), destination] {
    return buildBundle(store, agg, destination);
  };
  co_return co_await project::projectRuntime().files.run(std::move(build));
}

Task<PackResult> packProjectToDownloads(ProjectStoreAccess store) {
  auto findTarget = [store] {
    store.requireFolder();
    std::optional<std::string> downloads;
    try {
      downloads = store.downloadDir();
    } catch (const std::exception&) {
    }
    const std::string dir = downloads.value_or(store.projectDir());
    // Read only, for the name: a record that does not parse is left to the project's open, which
    // renews it, and the folder's name names the bundle.
    Json settings;
    try {
      const std::string path = joinPath({store.projectDir(), INTERNAL_DIR, "project.json"});
      if (store.exists(path)) settings = Json::parse(store.readText(path), nullptr, false);
    } catch (const std::exception&) {
    }
    return joinPath({dir, bundleFileName(bundleBaseName(settings, store.projectDir()))});
  };
  std::string target = co_await project::projectRuntime().files.run(std::move(findTarget));
  co_return co_await packProject(std::move(store), std::move(target));
}

}  // namespace rk::bundle
