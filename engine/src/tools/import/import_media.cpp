/*
 * Turns the arguments of one import call into library rows and answers with a JSON result. A path
 * is linked where it lies, file by file when it names a folder. A url is downloaded to a spool and
 * inline base64 is decoded into memory, and these two then share one route: settle the name,
 * settle the kind, check the content, register. Disk and ffprobe work is handed to onFiles and
 * awaited, so the coroutines themselves do no blocking reads. Expected problems come back as {ok:
 * false, error}, and a staged download has to be discarded on each refusal that comes before
 * registration.
 */
#include "tools/import/import_media.h"

#include <chrono>

#include "contract/call_reading.h"
#include "lib/base36.h"
#include "lib/base64.h"
#include "media/download.h"
#include "media/image_dims.h"
#include "media/linked_scope.h"
#include "media/probe.h"
#include "project/gate.h"
#include "project/runtime.h"
#include "tools/import/register.h"

namespace rk::import {

namespace {

using media::MediaKind;

using project::onFiles;

Json refuse(const std::string& error) {
  return Json{{"ok", false}, {"error", error}};
}

// A missing key and a value of another type both read as "", so callers need only test for empty.
std::string textArg(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// Relative to the store's artifact folder. The six random characters keep two imports started in
// the same millisecond apart. There is no extension; a caller that needs one appends it.
std::string spoolName() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return "tmp/dl-" + base36(static_cast<std::uint64_t>(ms)) + "-" + randomBase36(6);
}

// The name the row gets: the caller's, completed by the MIME type's extension when it has none.
std::string completedName(std::string name, const std::string& mimeType) {
  // "holiday" with image/png becomes "holiday.png". A MIME type missing from the table adds
  // nothing, so the name can still come back without an extension and then yields no kind.
  if (extWithDot(name).empty()) name += mimeExt(mimeType);
  return name;
}

// Still images show up in ffprobe under image2, gif or a per-format demuxer such as png_pipe. The
// length test makes sure something stands before the "_pipe" suffix.
bool imageContainer(const std::string& format) {
  return format == "image2" || format == "gif" ||
         (format.size() > 5 && format.compare(format.size() - 5, 5, "_pipe") == 0);
}

// An agent's display name never decides the kind: when its media extension disagrees with the
// file's own, the name keeps its stem and takes the real extension.
std::string displayNameFor(const std::string& name, const std::string& realExt) {
  // extWithDot lowercases, so "CLIP.MOV" over a .mov file counts as agreeing and keeps its
  // spelling.
  const std::string given = extWithDot(name);
  if (given == realExt) return name;
  // Only a known media extension is replaced: "clip.mp4" over a .mov file becomes "clip.mov". In
  // "Take 1.5" the ".5" names no kind, so it is part of the title and the result is "Take
  // 1.5.mov".
  if (!given.empty() && kindOfName(name))
    return name.substr(0, name.size() - given.size()) + realExt;
  return name + realExt;
}

bool rejected(std::exception_ptr e) {
  return project::isMutationRejected(e);
}

// Callers test entry first and read error only when entry is empty, so each path that leaves entry
// unset must fill error.
struct LinkOutcome {
  std::optional<LibEntry> entry;
  std::string error;
  bool closing = false;
};

// "couldn't infer a supported media type for '<filename>'. Set source.mimeType or a name with an
// extension."
std::string noKindText(const std::string& filename) {
  return "couldn't infer a supported media type for '" + filename +
         "'. Set source.mimeType or a name with an extension.";
}

// Whether the file at `path` holds what its kind promises, by ffprobe (see confirmKindByProbe):
// nothing when it does or when no runner can say.
Task<std::optional<std::string>> confirmContent(const MediaToolContext& ctx, std::string path,
                                                MediaKind kind, std::string filename) {
  // ctx is a reference held across suspension, so the awaiting caller's frame must keep it alive.
  // linkPath and importMediaTool do so by taking theirs by value.
  if (!ctx.runner) co_return std::nullopt;
  // The work captures copies of the strings and only a pointer to the runner, which must therefore
  // outlive the await.
  auto confirm = [runner = ctx.runner, path, kind, filename] {
    return confirmKindByProbe(*runner, path, kind, filename);
  };
  auto confirming = onFiles(confirm);
  co_return co_await std::move(confirming);
}

// Links one local file in place: kind from its own extension (else from the name it is given),
// confirmed by ffprobe.
Task<LinkOutcome> linkFile(const MediaToolContext& ctx, std::string path, std::string name,
                           std::string mimeType, Json provenance, bool inFolder) {
  LinkOutcome out;
  // The path's own extension decides the kind when it names one. Only otherwise do the given name
  // and the MIME type get a say, through completedName.
  const std::string realExt = extWithDot(path);
  std::optional<MediaKind> kind = kindOfName(path);
  std::string filename;
  if (kind) {
    filename = name.empty() ? baseName(path) : displayNameFor(name, realExt);
  } else {
    filename = completedName(name.empty() ? baseName(path) : name, mimeType);
    kind = kindOfName(filename);
  }
  if (!kind) {
    out.error = noKindText(filename);
    co_return out;
  }
  // An empty file is named as such; ffprobe would only answer its own error text for it.
  auto sizing = onFiles([store = ctx.store, path]() -> std::optional<std::uint64_t> {
    try {
      return store.fsForProjectRegistry().stat(path).size;
    } catch (...) {
      return std::nullopt;
    }
  });
  // A failed stat gives nullopt, which is not equal to 0, so an unreadable file passes here and is
  // reported by the steps below.
  if (co_await std::move(sizing) == std::optional<std::uint64_t>(0)) {
    out.error = inFolder ? "empty file" : "linked file '" + path + "' was empty";
    co_return out;
  }
  auto confirming = confirmContent(ctx, path, *kind, filename);
  if (auto refusal = co_await std::move(confirming)) {
    out.error = *refusal;
    co_return out;
  }
  std::optional<StagedFile> staged;
  try {
    // Staged with owned = false, which makes the discard a no-op. Registration discards the
    // staging of a linked file, and with true that would delete the user's own media.
    auto stage = [store = ctx.store, path] { return stageByPath(store, path, false); };
    auto step8 = onFiles(stage);
    staged = co_await std::move(step8);
  } catch (const std::exception& e) {
    out.error = "could not read '" + path + "': " + e.what();
    co_return out;
  }
  // Asked again on the size the hashing pass saw, since the earlier stat may have failed or the
  // file may have changed in between.
  if (staged->size == 0) {
    out.error = inFolder ? "empty file" : "linked file '" + path + "' was empty";
    co_return out;
  }
  RegisterOptions options;
  options.provenance = provenance;
  // A non-empty externalPath is what makes registerLibraryClip treat this as a link: the row
  // stores this path and nothing is written to library/.
  options.externalPath = path;
  options.mutation = {ctx.origin, ctx.signal};
  try {
    auto task = registerLibraryClip(ctx.store, std::move(*staged), filename, *kind, options);
    out.entry = co_await std::move(task);
    // Comes after the await, so a path whose registration threw is not added to the allowed linked
    // media.
    media::allowLinkedMedia(path);
  } catch (...) {
    auto e = std::current_exception();
    if (rejected(e)) {
      out.closing = true;
      out.error = "link: not written — the project is closing";
    } else {
      out.error = describeError(e);
    }
  }
  co_return out;
}

// When existed is true, the filename and kind are those of the row already in the catalog, which
// can differ from what this call asked for.
Json entryJson(const LibEntry& e) {
  return Json{
      {"media_ref", e.id}, {"filename", e.filename}, {"kind", e.kind}, {"existed", e.existed}};
}

Task<Json> linkPath(MediaToolContext ctx, std::string rawPath, std::string name,
                    std::string mimeType, Json provenance, std::string note) {
  std::string path = normalizeSlashes(rawPath, true);
  // A relative path is resolved against the project folder, not the process's working directory.
  // Refusals still quote rawPath, the spelling the caller knows.
  if (!isAbsolutePath(path)) path = joinPath({ctx.store.projectDir(), path});
  auto step9 = onFiles([store = ctx.store, path] { return store.exists(path); });
  const bool exists = co_await std::move(step9);
  if (!exists) co_return refuse("no file or directory at '" + rawPath + "'");
  auto step10 = onFiles([store = ctx.store, path] { return store.isDirectory(path); });
  const bool folder = co_await std::move(step10);

  if (!folder) {
    auto task = linkFile(ctx, path, name, mimeType, provenance, false);
    LinkOutcome r = co_await std::move(task);
    if (!r.entry) co_return refuse(r.error);
    Json result = Json{{"ok", true}};
    const Json fields = entryJson(*r.entry);
    for (const auto& [k, v] : fields.items()) result[k] = v;
    result["external"] = true;
    if (!note.empty()) result["note"] = note;
    co_return result;
  }

  std::vector<DirEntry> entries;
  try {
    auto step11 = onFiles([store = ctx.store, path] { return store.readDir(path); });
    entries = co_await std::move(step11);
  } catch (const std::exception& e) {
    co_return refuse("couldn't read '" + rawPath + "' as a file or directory: " + e.what());
  }
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    // Subfolders are not entered, and files are picked by extension alone; linkFile then checks
    // the content of each.
    if (!entry.isDirectory && media::isMediaFile(entry.name)) names.push_back(entry.name);
  }
  if (names.empty()) {
    co_return refuse("no supported media files in directory '" + rawPath +
                     "' (looked for video/image/audio by extension).");
  }
  Json imported = Json::array();
  Json failed = Json::array();
  for (const auto& entryName : names) {
    // Files are linked one after another, each awaited before the next starts, and a failure is
    // recorded without stopping the rest. The empty name makes linkFile use the file's own.
    auto task = linkFile(ctx, path + "/" + entryName, "", "", provenance, true);
    LinkOutcome r = co_await std::move(task);
    if (r.entry) {
      imported.push_back(entryJson(*r.entry));
    } else {
      failed.push_back(Json{{"filename", entryName}, {"error", r.error}});
    }
  }
  // The call fails only when no file went in. With 2 linked out of 3 the answer is ok with count
  // 2, and the third is listed under failed.
  if (imported.empty()) {
    Json result = refuse("failed to link any media from '" + rawPath + "'");
    if (!failed.empty()) result["failed"] = failed;
    co_return result;
  }
  Json result =
      Json{{"ok", true}, {"imported", imported}, {"count", imported.size()}, {"external", true}};
  if (!failed.empty()) result["failed"] = failed;
  if (!note.empty()) result["note"] = note;
  co_return result;
}

}  // namespace

std::string probeFailureDetail(const std::string& error, const std::string& path) {
  // ffprobe's last line says what went wrong; the lines before it, the demuxer's "[mov @ 0x...]"
  // prefix and the file's own path are noise in a one-sentence refusal.
  std::string line;
  // Keeps the last non-blank line, so a trailing newline does not win. When no newline is left,
  // end is the text's size and start moves one past it, which ends the loop.
  std::size_t start = 0;
  while (start <= error.size()) {
    const std::size_t end = std::min(error.find('\n', start), error.size());
    const std::string piece = trim(error.substr(start, end - start));
    if (!piece.empty()) line = piece;
    start = end + 1;
  }
  // Several prefixes may be stacked, hence a loop. Each pass cuts at least the "] " it found, and
  // a bracket with no such close breaks out, without which the loop would never end.
  while (!line.empty() && line.front() == '[') {
    const std::size_t close = line.find("] ");
    if (close == std::string::npos) break;
    line = trim(line.substr(close + 2));
  }
  // With path "/a/b.mp4", the line "/a/b.mp4: Invalid data found" becomes "Invalid data found";
  // the 2 added to the length covers the colon and the space.
  if (!path.empty() && line.rfind(path + ": ", 0) == 0) line = line.substr(path.size() + 2);
  return line.empty() ? "no output" : line;
}

std::string unknownKindText(const std::string& name) {
  return "'" + name + "' is not a media file this editor takes: it accepts " +
         media::acceptedKindsText() + ".";
}

std::optional<std::string> confirmKindByProbe(CommandRunner& runner, const std::string& path,
                                              MediaKind kind, const std::string& name) {
  const Json probe = media::probePath(runner, path);
  // A probe answer without an ok field counts as a failure.
  if (!probe.value("ok", false)) {
    return "'" + name + "' can't be used as media: ffmpeg can't read it (" +
           probeFailureDetail(textOf(probe, "error"), path) + ").";
  }
  const std::string format = textOf(probe, "format");
  const bool hasVideo = probe.contains("video") && probe["video"].is_object();
  const bool hasAudio = probe.value("has_audio", false);
  const std::string kindText(media::kindName(kind));
  const auto mismatch = [&](const std::string& what) {
    return "'" + name + "' is named as " +
           (kind == MediaKind::Audio || kind == MediaKind::Image ? "an " : "a ") + kindText +
           " file but holds " + what + "; give it its real extension.";
  };
  switch (kind) {
    case MediaKind::Video:
      if (imageContainer(format)) return mismatch("a still image (" + format + ")");
      // Either stream is enough, so an .mp4 that holds only sound is accepted as video.
      if (!hasVideo && !hasAudio) return mismatch("no video or audio stream");
      break;
    case MediaKind::Audio:
      if (imageContainer(format)) return mismatch("a still image (" + format + ")");
      // A video stream is not held against an audio file, because embedded cover art is reported
      // as one.
      if (!hasAudio) return mismatch("no audio stream");
      break;
    case MediaKind::Image:
      if (!hasVideo) return mismatch("no picture");
      if (hasAudio) return mismatch("an audio stream");
      break;
    // For subtitles it is enough that ffprobe could read the file; streams are not examined.
    case MediaKind::Subtitle:
      break;
  }
  return std::nullopt;
}

Task<Json> importMediaTool(MediaToolContext ctx, Json args) {
  // Arguments that are not an object are treated as empty and so end in the missing source refusal
  // below.
  if (!args.is_object()) args = Json::object();
  auto sourceIt = args.find("source");
  if (sourceIt == args.end() || !sourceIt->is_object()) {
    co_return refuse("a 'source' object is required");
  }
  const Json source = *sourceIt;
  // Read as the approval gate reads it, so a download is never taken for a linked path.
  const contract::ImportSourceArgs sourceArgs = contract::importSourceArgs(source);
  const contract::ImportSourceKind sourceKind = sourceArgs.kind();
  const std::string& path = sourceArgs.path;
  const std::string& url = sourceArgs.url;
  const std::string& bytesText = sourceArgs.bytes;
  const std::string mimeType = textArg(source, "mimeType");
  const std::string name = trim(textArg(args, "name"));
  const Json provenance = args.contains("provenance") && args["provenance"].is_object()
                              ? args["provenance"]
                              : Json(nullptr);
  // An unknown or unplaceable kind is ignored rather than refused, and the extension decides
  // instead. The explicit kind serves url and bytes only; linkPath is not given it.
  std::optional<MediaKind> explicitKind;
  if (auto k = media::kindFromName(textArg(args, "kind")); k && media::isPlaceable(*k)) {
    explicitKind = k;
  }

  std::vector<std::string> given;
  if (!path.empty()) given.push_back("path");
  if (!url.empty()) given.push_back("url");
  if (!bytesText.empty()) given.push_back("bytes");
  if (given.empty()) {
    co_return refuse(
        "source must set url, bytes, or path — url downloads an HTTPS link; bytes is inline base64 "
        "data; path LINKS a local file or directory of media in place (read-only, never "
        "copied).");
  }

  if (sourceKind == contract::ImportSourceKind::Path) {
    std::string note;
    // path was pushed first, so the ignored sources start at given[1]: with all three set the note
    // says "ignored url and bytes".
    if (given.size() > 1) {
      note = "used path (linked in place); ignored " + given[1];
      if (given.size() > 2) note += " and " + given[2];
      note += " — set just one source.";
    }
    auto task = linkPath(ctx, path, name, mimeType, provenance, note);
    co_return co_await std::move(task);
  }

  std::string note;
  std::optional<std::variant<Bytes, StagedFile>> content;
  std::string filename;
  std::string spoolFile;  // where a download waits, for the content check
  if (sourceKind == contract::ImportSourceKind::Url) {
    if (!bytesText.empty()) {
      note =
          "used url; ignored bytes — set just one source (url downloads, bytes is inline "
          "base64).";
    }
    const std::string spool = ctx.store.artifactPath(spoolName());
    try {
      // The work holds its own copy of signal, because the download options take just the pointer
      // from it.
      auto fetch = [store = ctx.store, url, spool, signal = ctx.signal] {
        store.prepareFolder(parentPath(spool));
        media::DownloadOptions options;
        options.signal = signal.get();
        options.guarded = true;
        return media::downloadToFile(url, spool, options);
      };
      auto step12 = onFiles(fetch);
      media::Download download = co_await std::move(step12);
      // The caller's name wins, then the last segment of the requested url, then the name the
      // download reported.
      filename = name;
      if (filename.empty()) filename = media::lastUrlSegment(url);
      if (filename.empty()) filename = download.urlName;
      // Id, size and head come from the hash made while downloading, so the spool is not read
      // again. From here the staged file owns the spool: commit moves it into the library, discard
      // removes it.
      content = stageHashed(ctx.store, spool, std::move(download.file));
      spoolFile = spool;
    } catch (const media::DownloadRefused& e) {
      co_return refuse(e.what());
    } catch (const std::exception& e) {
      co_return refuse(std::string("import failed: ") + e.what());
    }
  } else {
    // Measured on the encoded text, any data URL prefix included, so oversized input is turned
    // away before memory is spent on decoding it.
    if (bytesText.size() > MAX_INLINE_BASE64_CHARS) {
      co_return refuse("source.bytes is too large (" + std::to_string(bytesText.size()) +
                       " chars; max 15728640). Use url or path for anything larger.");
    }
    try {
      content = decodeBase64(stripDataUrlPrefix(bytesText));
    } catch (const std::exception& e) {
      co_return refuse(std::string("import failed: ") + e.what());
    }
    if (std::get<Bytes>(*content).empty()) co_return refuse("imported media was empty");
    filename = name;
  }

  // Does nothing for inline bytes, which have no file to remove. content must be set before this
  // is called; both branches above set it or return.
  const auto dropStaged = [&]() -> Task<void> {
    if (auto* staged = std::get_if<StagedFile>(&*content); staged && staged->discard) {
      auto step13 = onFiles(staged->discard);
      co_await std::move(step13);
    }
  };
  // With no name and image/png this gives "import.png". With an unknown MIME type it stays
  // "import", which is refused below unless a kind was given; registration then adds that kind's
  // default extension.
  if (extWithDot(filename).empty()) {
    filename = filename.empty() ? "import" + mimeExt(mimeType) : filename + mimeExt(mimeType);
  }
  const auto kind = explicitKind ? explicitKind : kindOfName(filename);
  if (!kind) {
    co_await dropStaged();
    co_return refuse(noKindText(filename));
  }
  // Fetched and inline bytes are checked by content as a linked file is: a web page saved as
  // page.mp4 is refused here, not at placement or export. An image past the decode limit is left
  // to registration, which names the limit.
  const Bytes& head = std::holds_alternative<StagedFile>(*content)
                          ? std::get<StagedFile>(*content).head
                          : std::get<Bytes>(*content);
  const bool overLimitImage =
      *kind == MediaKind::Image && media::undecodableImageReason(head).has_value();
  if (ctx.runner && !overLimitImage && *kind != MediaKind::Subtitle) {
    std::optional<std::string> refusal;
    if (!spoolFile.empty()) {
      auto confirming = confirmContent(ctx, spoolFile, *kind, filename);
      refusal = co_await std::move(confirming);
    } else {
      // Inline bytes exist only in memory, so ffprobe gets a temporary file carrying the name's
      // extension. The bytes are copied into the work because registration still needs the
      // originals.
      const std::string probeFile = ctx.store.artifactPath(spoolName() + extWithDot(filename));
      auto confirm = [store = ctx.store, probeFile, bytes = std::get<Bytes>(*content),
                      runner = ctx.runner, kind = *kind, filename]() -> std::optional<std::string> {
        store.prepareFolder(parentPath(probeFile));
        store.writeBytesAtomic(probeFile, bytes);
        std::optional<std::string> answer;
        try {
          answer = confirmKindByProbe(*runner, probeFile, kind, filename);
        } catch (...) {
          // The temporary file is removed on this path as well as after a normal answer, so a
          // probe that throws leaves nothing behind.
          store.remove(probeFile);
          throw;
        }
        store.remove(probeFile);
        return answer;
      };
      try {
        auto confirming = onFiles(confirm);
        refusal = co_await std::move(confirming);
      } catch (const std::exception& e) {
        co_return refuse(std::string("import failed: ") + e.what());
      }
    }
    if (refusal) {
      co_await dropStaged();
      co_return refuse(*refusal);
    }
  }
  // externalPath stays empty, so registration places the content in library/ instead of linking
  // it.
  RegisterOptions options;
  options.provenance = provenance;
  options.mutation = {ctx.origin, ctx.signal};
  std::exception_ptr failure;
  LibEntry entry;
  try {
    // content is moved from here, and head refers into it, so neither may be read after this line.
    auto task = registerLibraryClip(ctx.store, std::move(*content), filename, *kind, options);
    entry = co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (rejected(failure)) co_return refuse("import_media: not written — the project is closing");
    // Only ImportRefused becomes an answer. The rethrow lets any other exception leave the
    // coroutine for the caller to report.
    try {
      std::rethrow_exception(failure);
    } catch (const ImportRefused& e) {
      co_return refuse(e.what());
    }
  }
  Json result = Json{{"ok", true}};
  const Json fields = entryJson(entry);
  for (const auto& [k, v] : fields.items()) result[k] = v;
  if (!note.empty()) result["note"] = note;
  co_return result;
}

}  // namespace rk::import
