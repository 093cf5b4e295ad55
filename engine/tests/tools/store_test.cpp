/*
 * Drives a project store against a fake filesystem, and checks path rules, atomic writes, corrupt
 * or missing files and folders that have gone. The fixture builds the store over a FakeFs that
 * SetUp fills. Tests script refusals through failOn, disable or beforeOp, call the store, then
 * look in the fake for what was written, kept or left behind. Session ends and folder marks are
 * set by free functions that take a path and no store, so they reach a store that is already
 * built. Tests that set them lift the mark or build a new store before expecting writes to work
 * again.
 */
#include "store/store.h"

#include <gtest/gtest.h>

#include <regex>

#include "lib/runtime.h"
#include "store/fake_fs.h"

namespace rk {
namespace {

const std::string kDir = "/data/projects/film_a1b2c3";

// The member order matters: store is initialised from fs, so fs must be declared first. GoogleTest
// builds a new fixture for each test, so files and scripted failures do not carry over.
struct StoreFixture : ::testing::Test {
  std::shared_ptr<FakeFs> fs = std::make_shared<FakeFs>();
  ProjectStoreAccess store{kDir, fs};

  void SetUp() override {
    fs->putDir(kDir + "/library");
    // Two kinds of clip: one whose file lies in the project's library, and one external clip named
    // by absolute path. The external file is deliberately not put in the fake, so tests can begin
    // with a broken link.
    fs->putFile(kDir + "/internals/library.json", R"({"version":1,"clips":[
      {"id":"media_0123456789ab","path":"library/media_0123456789ab.mp4","filename":"Beach.mp4",
       "aliases":["the beach"]},
      {"id":"media_ffffffffffff","path":"/home/u/Videos/talk.mov","external":true}
    ],"folders":[]})");
    // The content doubles as test data: five bytes, which the size check expects, beginning with
    // the 'v' and 'i' that the probe returns.
    fs->putFile(kDir + "/library/media_0123456789ab.mp4", "video");
  }
};

// Runs one table of references against the starting files, then adds the two missing files and
// asks again. The same references now resolve, so the answer depends on what exists at the time of
// the call.
TEST_F(StoreFixture, ResolvesReferencesInOrder) {
  const std::string video = kDir + "/library/media_0123456789ab.mp4";
  const std::string thumb = kDir + "/internals/cache/thumbnails/media_0123456789ab.jpg";
  struct Case {
    std::string ref;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"media_0123456789ab", video},      // by id
      {"  Beach.mp4 ", video},            // by filename, trimmed
      {"the beach", video},               // by alias
      {"media_0123456789ab.mp4", video},  // by base name / stem of a bare name
      {"library/media_0123456789ab.mp4", video},
      {video, video},  // an existing absolute path
      {"/elsewhere/missing.mp4", std::nullopt},
      {"", std::nullopt},
      // A reference with a folder part never matches by stem: no thumbnail yet, so nothing.
      {"internals/cache/thumbnails/media_0123456789ab.jpg", std::nullopt},
      // A linked item whose file is gone falls through to the project join, which misses.
      {"media_ffffffffffff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(store.resolveRef(c.ref), c.want) << c.ref;

  // With the thumbnail present, the path joined to the project folder exists and is the answer.
  // The clip's video shares the stem but is still not chosen.
  fs->putFile(thumb, "jpg");
  EXPECT_EQ(store.resolveRef("internals/cache/thumbnails/media_0123456789ab.jpg"), thumb);
  fs->putFile("/home/u/Videos/talk.mov", "mov");
  EXPECT_EQ(store.resolveRef("media_ffffffffffff"), "/home/u/Videos/talk.mov");

  // Model-typed references may not be absolute or climb out.
  EXPECT_EQ(store.resolveMediaRef(video), std::nullopt);
  // A drive letter counts as absolute whatever platform the test runs on.
  EXPECT_EQ(store.resolveMediaRef("C:/Windows/win.ini"), std::nullopt);
  EXPECT_EQ(store.resolveMediaRef("../x.mp4"), std::nullopt);
  EXPECT_EQ(store.resolveMediaRef("Beach.mp4"), video);
  // The way back gives the id and not the path, because resolveMediaRef would refuse an absolute
  // path.
  EXPECT_EQ(store.toMediaRef("/home/u/Videos/talk.mov"), "media_ffffffffffff");
}

// toRef shortens paths under the project folder and leaves others as they are. resolveWritable
// gives an absolute path inside the folder, or nothing.
TEST_F(StoreFixture, RelativeAndWritablePaths) {
  EXPECT_EQ(store.toRef(kDir + "/library/a.mp4"), "library/a.mp4");
  // The sibling folder's name begins with the project's whole name. A bare prefix test would
  // accept it, so the match has to end at a folder boundary.
  EXPECT_EQ(store.toRef("/data/projects/film_a1b2c3x/a.mp4"), "/data/projects/film_a1b2c3x/a.mp4");
  EXPECT_EQ(store.toRef("library/a.mp4"), "library/a.mp4");
  // One step down and two up ends above the project folder, although the text begins with an
  // ordinary name.
  EXPECT_EQ(store.resolveWritable("a/../../b"), std::nullopt);
  // This begins with the project folder but comes to /data/projects/other/x once the dots are
  // resolved, so the dots must be resolved before the prefix is compared.
  EXPECT_EQ(store.resolveWritable(kDir + "/../other/x"), std::nullopt);
  EXPECT_EQ(store.resolveWritable("/data/projects/film_a1b2c3x/x"), std::nullopt);
  EXPECT_EQ(store.resolveWritable("internals\\cache\\x.png"), kDir + "/internals/cache/x.png");
  EXPECT_EQ(store.resolveWritable(kDir + "/library/"), kDir + "/library");
  EXPECT_EQ(store.resolveWritable(" "), std::nullopt);
}

// Three outcomes of readJson: a missing file gives the fallback, a corrupt one gives the fallback
// after its text is set aside, and an unreadable one throws.
TEST_F(StoreFixture, CorruptJsonIsMovedAsideMissingIsNotCreatedUnreadableThrows) {
  const std::string project = kDir + "/internals/project.json";
  const Json fallback = {{"fresh", true}};
  EXPECT_EQ(store.readJson(project, fallback), fallback);
  // Reading must have no side effect here: the fallback is returned, not saved.
  EXPECT_FALSE(fs->hasFile(project));

  fs->putFile(project, "{not json");
  EXPECT_EQ(store.readJson(project, fallback), fallback);
  EXPECT_FALSE(fs->hasFile(project));
  std::vector<std::string> aside;
  for (const auto& p : fs->filePaths()) {
    if (std::regex_match(p, std::regex(".*/project\\.json\\.corrupt-[0-9]{13}")))
      aside.push_back(p);
  }
  // Exactly one copy, holding the broken text unchanged, so the user's data can still be
  // recovered.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(fs->fileText(aside[0]), "{not json");

  // Without rename the text is copied aside instead.
  fs->putFile(project, "[1,");
  // Set aside by copying, the broken file also stays under its own name, as the check below shows.
  fs->disable(FsOp::Rename);
  EXPECT_EQ(store.readJson(project, fallback), fallback);
  EXPECT_EQ(fs->fileText(project), "[1,");

  // A file that exists but cannot be read is an error, so a read-modify-write never replaces it.
  fs->putFile(project, R"({"name":"kept"})");
  fs->failOn("readTextFile", "project.json", "permission denied");
  EXPECT_THROW(store.readJson(project, fallback), FsError);
  EXPECT_EQ(fs->fileText(project), R"({"name":"kept"})");
}

// Records the order of the filesystem calls behind one atomic write: write the temporary file,
// flush it, rename it. Renaming before the flush could leave the final name on incomplete content
// after a crash.
TEST_F(StoreFixture, AtomicTextWritesUseATemporarySiblingFlushedBeforeTheRename) {
  std::vector<std::string> trail;
  fs->beforeOp = [&](const std::string& op, const std::string& path) {
    if (op == "writeTextFile" || op == "syncFile" || op == "rename")
      trail.push_back(op + " " + path);
  };
  const std::string timeline = kDir + "/internals/timeline.json";
  ASSERT_TRUE(store.writeTextAtomic(timeline, "{\"v\":2}"));
  ASSERT_EQ(trail.size(), 3u);
  // The suffix goes before the extension, so the temporary file still ends in .json and stays in
  // the target's folder.
  const std::regex temp(".*/internals/timeline\\.tmp-[0-9a-z]{6}\\.json");
  // "writeTextFile " is 14 characters long with its space, so substr(14) leaves the bare path for
  // this check and the two below.
  EXPECT_TRUE(std::regex_match(trail[0].substr(14), temp)) << trail[0];
  EXPECT_EQ(trail[1], "syncFile " + trail[0].substr(14));
  // The hook is given the path being renamed from, so this is the temporary name and not
  // timeline.json.
  EXPECT_EQ(trail[2], "rename " + trail[0].substr(14));
  EXPECT_EQ(fs->fileText(timeline), "{\"v\":2}");
  EXPECT_EQ(fs->filePaths().size(), 3u);  // catalog, video, timeline: no temporary file left

  // The dot in the folder name is not an extension; README has none, so the suffix goes at the
  // end.
  EXPECT_EQ(textTempPath("/a.b/README", "abc123"), "/a.b/README.tmp-abc123");
  // For a name that begins with its only dot, the whole name counts as extension and the suffix
  // lands in front of it.
  EXPECT_EQ(textTempPath("/p/internals/.lock", "abc123"), "/p/internals/.tmp-abc123.lock");
  EXPECT_EQ(bytesTempPath("/p/library/m.mp4", "abc123"), "/p/library/m.mp4.tmp-abc123");
}

// The session is live when the write starts and ends during it, so a guard asked only at the start
// would miss the change. It has to be asked again before the rename.
TEST_F(StoreFixture, GuardAbandonsTheWriteAndLeavesNoTemporaryFile) {
  const std::string timeline = kDir + "/internals/timeline.json";
  fs->putFile(timeline, "old");
  // The session ends while the temporary file is being written.
  fs->beforeOp = [&](const std::string& op, const std::string& path) {
    // The name test limits this to the temporary write, so the session ends at that exact step.
    if (op == "writeTextFile" && path.find(".tmp-") != std::string::npos) endProjectSession(kDir);
  };
  EXPECT_TRUE(store.sessionLive());
  // A refused guard is reported as false, not thrown, and the old text stays.
  EXPECT_FALSE(store.writeTextAtomic(timeline, "new", store.sessionGuard()));
  EXPECT_FALSE(store.sessionLive());
  EXPECT_EQ(fs->fileText(timeline), "old");
  for (const auto& p : fs->filePaths()) EXPECT_EQ(p.find(".tmp-"), std::string::npos) << p;
  // A store built after the close has a live session again.
  fs->beforeOp = nullptr;
  ProjectStoreAccess reopened(kDir, fs);
  EXPECT_TRUE(reopened.writeTextAtomic(timeline, "new", reopened.sessionGuard()));
  EXPECT_EQ(fs->fileText(timeline), "new");
}

TEST_F(StoreFixture, RenameFailureIsRetriedBeforeTheDirectWrite) {
  const std::string timeline = kDir + "/internals/timeline.json";
  fs->putFile(timeline, "old");
  // The last argument limits the failure to one call. The first rename is refused and the second
  // succeeds, which gives the two renames and single text write counted below: no direct write
  // took place.
  fs->failOn("rename", "timeline", "busy", 1);  // a transient refusal: the retry commits
  EXPECT_TRUE(store.writeTextAtomic(timeline, "second"));
  EXPECT_EQ(fs->calls("rename"), 2);
  EXPECT_EQ(fs->calls("writeTextFile"), 1);
  EXPECT_EQ(fs->fileText(timeline), "second");

  // Without a count the failure stays armed, so the retry is refused too and the store writes the
  // target directly. The call still reports success.
  fs->failOn("rename", "timeline", "refused");  // always refused: direct write, temp removed
  EXPECT_TRUE(store.writeTextAtomic(timeline, "third"));
  EXPECT_EQ(fs->fileText(timeline), "third");
  for (const auto& p : fs->filePaths()) EXPECT_EQ(p.find(".tmp-"), std::string::npos) << p;

  // A failing temporary write reaches the caller and leaves the target alone.
  fs->clearFailures();
  fs->failOn("writeTextFile", ".tmp-", "disk full");
  // Only a refused rename leads to a direct write. If the temporary write itself fails, the target
  // is not tried, since a full disk could then destroy the old text.
  EXPECT_THROW(store.writeTextAtomic(timeline, "fourth"), FsError);
  EXPECT_EQ(fs->fileText(timeline), "third");
}

// Unlike text writes, byte writes put the suffix after the extension, so a half-written media file
// does not end in .mp4.
TEST_F(StoreFixture, AtomicByteWritesAppendTheSuffixToTheWholeName) {
  std::string tempSeen;
  fs->beforeOp = [&](const std::string& op, const std::string& path) {
    if (op == "writeBytes") tempSeen = path;
  };
  const std::string media = kDir + "/library/media_aaaaaaaaaaaa.mp4";
  store.writeBytesAtomic(media, Bytes{1, 2, 3});
  EXPECT_TRUE(
      std::regex_match(tempSeen, std::regex(".*/media_aaaaaaaaaaaa\\.mp4\\.tmp-[0-9a-z]{6}")));
  EXPECT_EQ(fs->fileText(media), std::string("\x01\x02\x03"));
  fs->disable(FsOp::WriteBytes);
  try {
    store.writeBytesAtomic(media, Bytes{1});
    FAIL();
  } catch (const FsError& e) {
    EXPECT_STREQ(e.what(), "this filesystem does not support binary writes");
  }
}

// The limit is judged by the size that stat reports, before any content is read.
TEST_F(StoreFixture, HeapReadCeiling) {
  // Reports whatever size the test sets while the file holds one byte, so the limit can be tested
  // without allocating 65 MB.
  struct SizedFs : FakeFs {
    std::uint64_t size = 0;
    FsStat stat(const std::string& path) override { return {false, size}; }
  };
  auto sized = std::make_shared<SizedFs>();
  sized->putFile(kDir + "/big.bin", "x");
  ProjectStoreAccess s(kDir, sized);
  // 65 * 1024 * 1024 bytes prints as "65.0 MB" in the message, so its unit is 1024 * 1024 bytes.
  sized->size = 65ull * 1024 * 1024;
  try {
    s.readBytes(kDir + "/big.bin");
    FAIL();
  } catch (const FsError& e) {
    EXPECT_EQ(std::string(e.what()),
              "refusing to read 65.0 MB into memory (" + kDir +
                  "/big.bin). The ceiling is 64.0 MB: reading a file this size through the "
                  "webview costs several times its own size in RAM. Reference it by path, or "
                  "stream it with probeMedia.");
  }
  // The refusal must come before the read; refusing afterwards would already have used the memory.
  EXPECT_EQ(sized->calls("readBytes"), 0);
  // The ceiling itself is allowed. The result has one byte because the fake returns its real
  // content, not the size it claims.
  sized->size = MAX_HEAP_READ_BYTES;
  EXPECT_EQ(s.readBytes(kDir + "/big.bin").size(), 1u);
  EXPECT_EQ(s.readBytesForArchive(kDir + "/big.bin").size(), 1u);
  sized->disable(FsOp::ReadBytes);
  EXPECT_THROW(s.readBytes(kDir + "/big.bin"), FsError);
}

// Marks the folder as moved and then as dead, and checks that writes do nothing under either mark.
// Otherwise a late save could bring a deleted folder back.
TEST_F(StoreFixture, DeletedFolderAcceptsNoWritesButStillReadsAndRemoves) {
  const std::string target = kDir + "/internals/timeline.json";
  // Marked through one spelling of the folder, met and lifted through any other.
  const std::vector<std::string> spellings = {std::string("\\data\\projects\\film_a1b2c3\\"),
                                              kDir + "/",
                                              kDir,
                                              kDir + "/.",
                                              "/data/projects/other/../film_a1b2c3",
                                              "/data/./projects//film_a1b2c3/"};
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    const std::string& spelling = spellings[i];
    // Each round marks with one spelling and lifts with the next, wrapping at the end: the sixth
    // is lifted through the first, the one with backslashes. This works only if spellings are
    // normalised before they are compared.
    const std::string& another = spellings[(i + 1) % spellings.size()];
    markProjectDirMoved(spelling, "/data/saved/film");
    EXPECT_TRUE(isProjectDirLeft(kDir)) << spelling;
    EXPECT_FALSE(store.writeTextAtomic(target, "x"));
    reviveProjectDir(another);
    EXPECT_FALSE(isProjectDirLeft(kDir)) << another;
    markProjectDirDead(spelling);
    EXPECT_TRUE(isProjectDirDead(kDir)) << spelling;
    EXPECT_FALSE(store.writeTextAtomic(target, "x"));
    EXPECT_FALSE(store.writeProjectText(kDir + "/internals/new/a.json", "x"));
    EXPECT_FALSE(store.appendBytes(kDir + "/tmp/a.part", Bytes{1}));
    // These four calls have no result to check and must not throw; the missing file and folder
    // below show that they did nothing.
    store.writeText(target, "x");
    store.writeBytes(kDir + "/x.bin", Bytes{1});
    store.copyFile(kDir + "/library/media_0123456789ab.mp4", kDir + "/copy.mp4");
    store.prepareArtifact("posters/p.jpg");
    EXPECT_FALSE(fs->hasFile(target));
    EXPECT_FALSE(fs->hasDir(kDir + "/internals/cache"));
    EXPECT_EQ(store.readText(kDir + "/library/media_0123456789ab.mp4"), "video");
    reviveProjectDir(another);
    EXPECT_FALSE(isProjectDirDead(kDir)) << another;
  }
  markProjectDirDead(kDir);
  // Removal has to work while the mark stands, or a deleted project's leftovers could not be
  // cleared.
  store.remove(kDir + "/library/media_0123456789ab.mp4");
  EXPECT_FALSE(fs->hasFile(kDir + "/library/media_0123456789ab.mp4"));
  reviveProjectDir(kDir + "/");
  EXPECT_TRUE(store.writeTextAtomic(target, "x"));
}

TEST_F(StoreFixture, OptionalOperationsAndArtifacts) {
  EXPECT_EQ(store.artifactPath("posters/a.jpg"), kDir + "/internals/cache/posters/a.jpg");
  // Artifacts live under internals/cache, so the first of these would reach
  // internals/project.json. The others climb out through a subfolder, climb with a backslash, or
  // are absolute.
  for (const char* outside : {"../project.json", "a/../../library/x", "..\\x", "/etc/x"}) {
    EXPECT_THROW(store.prepareArtifact(outside), FsError) << outside;
  }
  // With no downloads folder known, exports go to the project's cache and the folder is created on
  // the way. Once one is set, it takes over.
  EXPECT_EQ(store.exportPath("out.mp4"), kDir + "/internals/cache/exports/out.mp4");
  EXPECT_TRUE(fs->hasDir(kDir + "/internals/cache/exports"));
  fs->setDownloads("/home/u/Downloads");
  EXPECT_EQ(store.exportPath("out.mp4"), "/home/u/Downloads/out.mp4");
  EXPECT_EQ(store.byteSize(kDir + "/library/media_0123456789ab.mp4"), 5u);
  EXPECT_EQ(store.byteSize(kDir + "/library"), std::nullopt);
  EXPECT_TRUE(store.isDirectory(kDir + "/library"));
  EXPECT_EQ(store.probeMedia(kDir + "/library/media_0123456789ab.mp4", 2)->head, (Bytes{'v', 'i'}));
  EXPECT_TRUE(store.canStreamImport());
  fs->disable(FsOp::Rename);
  fs->disable(FsOp::CopyFile);
  fs->disable(FsOp::ProbeMedia);
  EXPECT_FALSE(store.canRename());
  EXPECT_FALSE(store.canStreamImport());
  // A missing probe is answered with nothing, while a missing rename or copy below throws, so
  // callers must handle the two differently.
  EXPECT_EQ(store.probeMedia(kDir + "/library/media_0123456789ab.mp4"), std::nullopt);
  // Returns an empty string when nothing is thrown, so a call that wrongly succeeds fails the
  // comparison.
  auto message = [](auto fn) {
    try {
      fn();
    } catch (const FsError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(message([&] { store.rename("/a", "/b"); }), "this filesystem does not support rename");
  EXPECT_EQ(message([&] { store.copyFile("/a", "/b"); }), "this filesystem does not support copy");
}

TEST_F(StoreFixture, ListsClipsLenientlyAndRunsOnTheWorkerPool) {
  // Both clips are listed although the external one has no file: listing does not ask whether the
  // media exists.
  EXPECT_EQ(store.listClips().size(), 2u);
  fs->putFile(kDir + "/internals/library.json", "{broken");
  EXPECT_TRUE(store.listClips().empty());
  EXPECT_TRUE(fs->hasFile(kDir + "/internals/library.json"));  // left in place, not moved

  EditorThread editor;
  WorkerPool workers(2);
  bool written = false;
  // The write is handed to a worker. Once its result is stored, the coroutine stops the context,
  // which lets run() below return; without that stop the test would hang.
  spawnOnEditor(editor.executor(), [&]() -> Task<> {
    written = co_await workers.offload(
        [&] { return store.writeProjectText(kDir + "/internals/transcript.json", "{}"); });
    editor.context().stop();
  });
  editor.context().run();
  EXPECT_TRUE(written);
  EXPECT_EQ(fs->fileText(kDir + "/internals/transcript.json"), "{}");
}

// A catalog that parses but is not of the catalog's shape reads as empty, is left where it is by
// this reader, and is noted, so the session's media sweep removes nothing.
TEST_F(StoreFixture, ACatalogOfTheWrongShapeIsNotedForTheSweep) {
  // Valid JSON of three wrong shapes: an array at the top, clips as an object, and a bare number.
  for (const char* text : {"[]", R"({"clips":{"a":{"path":"library/x.mp4"}}})", "7"}) {
    SCOPED_TRACE(text);
    // Ending the session and building a new store starts each round clean, so a note left by the
    // previous text cannot make this one pass.
    endProjectSession(kDir);
    ProjectStoreAccess fresh(kDir, fs);
    fs->putFile(kDir + "/internals/library.json", text);
    EXPECT_TRUE(fresh.listClips().empty());
    EXPECT_EQ(fs->fileText(kDir + "/internals/library.json"), text);
    EXPECT_TRUE(fresh.hadUnreadableFile());
  }
  endProjectSession(kDir);
  ProjectStoreAccess fresh(kDir, fs);
  // A catalog with no clips key is merely empty. It must not be noted, or a new project's media
  // would never be swept.
  fs->putFile(kDir + "/internals/library.json", R"({"version":1})");
  EXPECT_TRUE(fresh.listClips().empty());
  EXPECT_FALSE(fresh.hadUnreadableFile());
}

// A folder that vanished is named in one sentence, never by its machine path, whichever door
// meets it first.
TEST_F(StoreFixture, AVanishedFolderIsNamedWithoutItsPath) {
  fs->remove(kDir);
  const std::string gone = "the project folder \"film_a1b2c3\" no longer exists";
  auto message = [](auto&& fn) {
    try {
      fn();
    } catch (const ProjectFolderGoneError& e) {
      return std::string(e.what());
    } catch (const std::exception& e) {
      return std::string("other: ") + e.what();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { store.readText(kDir + "/internals/timeline.json"); }), gone);
  EXPECT_EQ(message([&] { store.prepareFolder(kDir + "/internals/cache/x"); }), gone);
  EXPECT_EQ(message([&] { store.writeProjectText(kDir + "/internals/library.json", "{}"); }), gone);
  // prepareFolder and writeProjectText create folders in other cases, so this checks that they did
  // not bring the project folder back.
  EXPECT_FALSE(fs->hasDir(kDir));
  // A file missing from a folder that is there keeps its own error.
  fs->putDir(kDir + "/internals");
  EXPECT_NE(message([&] { store.readText(kDir + "/internals/timeline.json"); }), gone);
}

TEST(Paths, JoinAndAbsoluteRules) {
  EXPECT_EQ(joinPath({"/p/", "/library/", "", "a.mp4"}), "/p/library/a.mp4");
  EXPECT_EQ(joinPath({"C:\\Users\\me\\", "x"}), "C:/Users/me/x");
  // A lone root must survive the trimming of slashes, without being doubled.
  EXPECT_EQ(joinPath({"/", "projects"}), "/projects");
  for (const char* abs : {"/x", "C:\\x", "c:/x", "\\\\server\\share"})
    EXPECT_TRUE(isAbsolutePath(abs));
  // "C:x" is relative to the current folder of its drive and "\x" to the current drive, so neither
  // is a full path.
  for (const char* rel : {"x", "library/a", "C:x", "\\x"}) EXPECT_FALSE(isAbsolutePath(rel));
  EXPECT_TRUE(isUnsafeAgentRef("a/../b"));
  EXPECT_TRUE(isUnsafeAgentRef("..\\b"));
  // Only a whole segment of two dots climbs; dots inside a name are harmless.
  EXPECT_FALSE(isUnsafeAgentRef("a..b/c"));
}

}  // namespace
}  // namespace rk
