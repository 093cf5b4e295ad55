// The catalog's operations: folders, listing, resolve, the cascade delete with undo, relinking
// moved files, copying linked files in, and rescanning the library folder.
#include <gtest/gtest.h>

#include "edit/engine.h"
#include "media/hash_copy.h"
#include "project/coordinator.h"
#include "project_fixture.h"
#include "tools/import/doors.h"
#include "tools/library/library_op.h"
#include "tools/library/media_link.h"

namespace rk::library {
namespace {

using rk::testing::makeAudio;
using rk::testing::makeVideo;
using rk::testing::readFile;
using rk::testing::writeFile;

struct LibraryTest : rk::testing::ProjectFixture {
  Json op(Json args) { return run(libraryOpTool(ctx(), std::move(args))); }

  // Links the files in place and answers their ids.
  std::vector<std::string> link(std::vector<std::string> paths,
                                import::ImportMode mode = import::ImportMode::Link) {
    auto task = import::importPaths(store(), std::move(paths), mode);
    const auto report = run(std::move(task));
    EXPECT_TRUE(report.failed.empty()) << report.notice.value_or("");
    std::vector<std::string> ids;
    for (const auto& u : report.imported) ids.push_back(u.id);
    return ids;
  }

  timeline::Clip clipOf(const std::string& id, const std::string& ref, timeline::Frame at) {
    timeline::Clip c;
    c.id = id;
    c.kind = "video";
    c.media_ref = ref;
    c.source_in = 0;
    c.timeline_in = at;
    c.timeline_out = at + 10;
    return c;
  }
};

TEST_F(LibraryTest, FoldersTagsAndListing) {
  makeVideo(media + "/a.mp4", 1, false);
  makeAudio(media + "/b.wav", 1);
  const auto ids = link({media + "/a.mp4", media + "/b.wav"});

  EXPECT_EQ(op({{"action", "create_folder"}, {"folder", "a//b/"}})["folders"],
            Json::array({"a", "a/b"}));
  Json r = op({{"action", "update"},
               {"id", ids[0]},
               {"folder", "a"},
               {"filename", "  Intro.mp4 "},
               {"tags", {" x ", "", "y"}},
               {"notes", "keep"}});
  EXPECT_EQ(r["clip"]["filename"], "Intro.mp4");
  EXPECT_EQ(r["clip"]["tags"], Json::array({"x", "y"}));
  op({{"action", "move"}, {"id", ids[1]}, {"folder", "a/b"}});

  r = op({{"action", "list"}, {"folder", "a"}, {"recursive", false}});
  ASSERT_EQ(r["clips"].size(), 1u);
  EXPECT_EQ(r["clips"][0]["offline"], false);
  EXPECT_EQ(op({{"action", "list"}, {"folder", "a"}})["clips"].size(), 2u);

  r = op({{"action", "rename_folder"}, {"old", "a"}, {"new", "x/y"}});
  EXPECT_EQ(r["clips_moved"], 2);
  EXPECT_EQ(catalog()["folders"], Json::array({"x", "x/y", "x/y/b"}));
  EXPECT_EQ(row(ids[1])["folder"], "x/y/b");

  EXPECT_EQ(op({{"action", "delete_folder"}, {"folder", "x"}})["error"],
            "delete_folder: x contains 2 clip(s); move them out first or pass force=true.");
  EXPECT_EQ(op({{"action", "update"}, {"id", "media_nope"}})["error"],
            "update: unknown clip id media_nope");
  EXPECT_EQ(
      op({{"action", "add"}})["error"].get<std::string>().rfind("library_op 'add' was removed", 0),
      0u);
  EXPECT_EQ(op({{"action", "frobnicate"}})["error"], "library_op: unknown action frobnicate");

  // delete_folder with force drops the rows but never touches a linked file.
  r = op({{"action", "delete_folder"}, {"folder", "x"}, {"force", true}});
  EXPECT_EQ(r["removed_clip_ids"].size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(media + "/a.mp4"));
  EXPECT_EQ(catalog()["folders"], Json::array());
}

TEST_F(LibraryTest, Resolve) {
  makeVideo(media + "/a.mp4", 1, false);
  const auto ids = link({media + "/a.mp4"}, import::ImportMode::Copy);
  EXPECT_EQ(op({{"action", "resolve"}, {"id", ids[0]}})["path"], "library/" + ids[0] + ".mp4");
  EXPECT_EQ(op({{"action", "resolve"}, {"id_or_path", ids[0] + ".mp4"}})["path"],
            "library/" + ids[0] + ".mp4");
  EXPECT_EQ(op({{"action", "resolve"}, {"id", "media_000000000000"}})["error"],
            "resolve: unknown library id media_000000000000");
  EXPECT_EQ(op({{"action", "resolve"}, {"id_or_path", "../secret.mp4"}})["error"],
            "resolve: nothing matches ../secret.mp4");
  EXPECT_EQ(op({{"action", "resolve"}})["error"], "resolve: an id or path is required");
}

TEST_F(LibraryTest, DeletingAnUnusedItem) {
  makeVideo(media + "/a.mp4", 1, false);
  makeVideo(media + "/b.mp4", 2, false);
  const auto copied = link({media + "/a.mp4"}, import::ImportMode::Copy);
  const auto linked = link({media + "/b.mp4"});
  Json r = op({{"action", "delete"}, {"id", copied[0]}});
  EXPECT_EQ(r["removed_file"], dir + "/library/" + copied[0] + ".mp4");
  EXPECT_TRUE(libraryFiles().empty());
  r = op({{"action", "delete"}, {"id", linked[0]}});
  EXPECT_EQ(r["unlinked_external"], true);
  EXPECT_EQ(r["removed_file"], nullptr);
  EXPECT_TRUE(std::filesystem::exists(media + "/b.mp4"));  // the user's file stays
  EXPECT_TRUE(catalog()["clips"].empty());
  EXPECT_EQ(op({{"action", "delete"}, {"id", linked[0]}})["error"],
            "delete: unknown clip id " + linked[0]);
}

// Rows written elsewhere (a catalog edited by hand, or by another program): a delete answers what
// it did, and removes no file but a copy in the project's library folder.
TEST_F(LibraryTest, DeletingRowsWrittenElsewhereTouchesOnlyTheLibrary) {
  writeFile(media + "/precious.txt", "the user's own");
  std::filesystem::create_directories(dir + "/library");
  writeFile(dir + "/library/media_cccccccccccc.png", "owned");
  writeFile(dir + "/library/media_dddddddddddd.png", "shared");
  struct Case {
    Json row;
    Json removedFile;
  } cases[] = {
      {{{"id", "../../escape"}, {"path", "library/nothing.png"}}, dir + "/library/nothing.png"},
      {{{"id", "/abs"}, {"path", "library/none.png"}}, dir + "/library/none.png"},
      {{{"id", "media_aaaaaaaaaaaa"}, {"path", media + "/precious.txt"}}, nullptr},
      {{{"id", "media_bbbbbbbbbbbb"}, {"path", "library/../../home/precious.txt"}}, nullptr},
      {{{"id", "x/y"}, {"path", "library/media_cccccccccccc.png"}},
       dir + "/library/media_cccccccccccc.png"},
      // Two rows that name one file: it goes with the last of them.
      {{{"id", "twin_a"}, {"path", "library/media_dddddddddddd.png"}}, nullptr},
      {{{"id", "twin_b"}, {"path", "library/media_dddddddddddd.png"}},
       dir + "/library/media_dddddddddddd.png"},
  };
  Json rows = Json::array();
  for (const auto& c : cases) rows.push_back(c.row);
  writeFile(dir + "/internals/library.json", Json{{"version", 1}, {"clips", rows}}.dump());
  for (const auto& c : cases) {
    const std::string id = c.row["id"];
    SCOPED_TRACE(id);
    Json r = op({{"action", "delete"}, {"id", id}});
    // A path that names no file of the library says why its file stayed.
    const bool left = r.contains("file_left");
    EXPECT_EQ(left, c.removedFile.is_null() && id.rfind("twin", 0) != 0) << r.dump();
    r.erase("file_left");
    EXPECT_EQ(r, (Json{{"ok", true},
                       {"id", id},
                       {"removed_clips", 0},
                       {"removed_file", c.removedFile},
                       {"unlinked_external", false}}));
    EXPECT_EQ(row(id), nullptr);
  }
  EXPECT_EQ(readFile(media + "/precious.txt"), "the user's own");
  EXPECT_TRUE(libraryFiles().empty());

  // The same rows in a folder deleted with everything in it, one of whose files a row outside
  // the folder names too.
  for (auto& r : rows) r["folder"] = "odd";
  writeFile(dir + "/library/media_dddddddddddd.png", "shared");
  Json kept = rows;
  kept.push_back({{"id", "outside"}, {"path", "library/media_dddddddddddd.png"}});
  writeFile(dir + "/internals/library.json", Json{{"version", 1}, {"clips", kept}}.dump());
  const Json r = op({{"action", "delete_folder"}, {"folder", "odd"}, {"force", true}});
  EXPECT_EQ(r["removed_clip_ids"].size(), rows.size()) << r.dump();
  EXPECT_EQ(readFile(media + "/precious.txt"), "the user's own");
  EXPECT_EQ(readFile(dir + "/library/media_dddddddddddd.png"), "shared");
}

TEST_F(LibraryTest, CascadeDeleteIsOneUndoStep) {
  makeVideo(media + "/a.mp4", 1, true);
  makeVideo(media + "/keep.mp4", 2, false);
  const auto ids = link({media + "/a.mp4", media + "/keep.mp4"}, import::ImportMode::Copy);
  const std::string id = ids[0];
  // Three clips on two tracks use the item, by id, by file name and by relative path.
  timeline::Timeline t = timeline::emptyTimeline(1280, 720, 30);
  t.tracks = timeline::starterTracks();
  t.tracks[0].clips = {clipOf("c1", id, 0), clipOf("c2", ids[1], 10),
                       clipOf("c3", id + ".mp4", 20)};
  t.tracks[1].clips = {clipOf("c4", "library/" + id + ".mp4", 0)};
  t.tracks[1].clips[0].kind = "audio";
  writeFile(dir + "/internals/timeline.json", timeline::writeTimelineText(t));
  auto doc = openDocument();

  Json r = op({{"action", "delete"}, {"id", id}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["removed_clips"], 3);
  EXPECT_EQ(r["undoable"], true);
  EXPECT_EQ(r["removed_file"], nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir + "/library/" + id + ".mp4"));  // kept for undo
  EXPECT_EQ(row(id), nullptr);
  const auto clipCount = [&] {
    std::size_t n = 0;
    for (const auto& track : doc->timeline()->current().tracks) n += track.clips.size();
    return n;
  };
  EXPECT_EQ(clipCount(), 1u);

  Json u = h.get(edit::doUndo(store()));
  EXPECT_EQ(u["ok"], true) << u.dump();
  EXPECT_FALSE(u.contains("warning"));
  EXPECT_EQ(clipCount(), 4u);
  EXPECT_EQ(row(id)["kind"], "video");

  h.get(edit::doRedo(store()));
  EXPECT_EQ(clipCount(), 1u);
  EXPECT_EQ(row(id), nullptr);
}

TEST_F(LibraryTest, RelinkingAMovedFolderChecksContent) {
  const std::string old = media + "/old";
  std::filesystem::create_directories(old);
  makeVideo(old + "/a.mp4", 1, false);
  makeVideo(old + "/b.mp4", 2, false);
  makeVideo(old + "/c.mp4", 3, false);
  const auto ids = link({old + "/a.mp4", old + "/b.mp4", old + "/c.mp4"});
  const std::string moved = media + "/moved";
  std::filesystem::rename(old, moved);
  // c.mp4 in the new folder is another file that merely shares the name.
  makeVideo(moved + "/c.mp4", 1, true);
  EXPECT_EQ(op({{"action", "list"}})["clips"][0]["offline"], true);

  const RelinkResult r = run(relinkMedia(store(), ids[0], moved + "/a.mp4"));
  EXPECT_EQ(r.relinked, (std::vector<std::string>{ids[0], ids[1]}));
  EXPECT_EQ(r.remaining, 1u);
  EXPECT_EQ(row(ids[1])["path"], moved + "/b.mp4");
  EXPECT_EQ(row(ids[2])["path"], old + "/c.mp4");  // not attached to the wrong content

  // A pick where no file is (typed by hand, or gone since) is refused and leaves the row offline.
  const Json before = catalog();
  for (const std::string& pick : {moved + "/gone.mp4", moved, std::string("relative/c.mp4")}) {
    try {
      run(relinkMedia(store(), ids[2], pick));
      ADD_FAILURE() << "relinked to " << pick;
    } catch (const RelinkTargetMissingError&) {
    }
  }
  EXPECT_EQ(catalog(), before);
}

// With the project folder moved away every action answers that, whether it reads the catalog or
// writes it, and nothing is created where the folder was.
TEST_F(LibraryTest, WithTheFolderGoneEveryActionSaysSo) {
  makeVideo(media + "/a.mp4", 1, false);
  const auto ids = link({media + "/a.mp4"});
  std::filesystem::rename(dir, dir + ".away");
  const std::string gone = projectFolderGoneMessage(dir);
  const std::vector<Json> calls = {
      {{"action", "list"}},
      {{"action", "delete"}, {"id", ids[0]}},
      {{"action", "update"}, {"id", ids[0]}, {"tags", {"x"}}},
      {{"action", "move"}, {"id", ids[0]}, {"folder", "b-roll"}},
      {{"action", "create_folder"}, {"name", "b-roll"}},
      {{"action", "rescan"}},
  };
  for (const auto& args : calls) {
    std::string error;
    try {
      error = op(args).value("error", std::string("<answered>"));
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, gone) << args.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
  std::filesystem::rename(dir + ".away", dir);
}

TEST_F(LibraryTest, CopyingALinkedFileIntoTheProject) {
  makeVideo(media + "/a.mp4", 1, false);
  makeVideo(media + "/b.mp4", 1, true);
  const auto ids = link({media + "/a.mp4", media + "/b.mp4"});
  Json r = run(copyIntoProject(store(), ids[0]));
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["path"], "library/" + ids[0] + ".mp4");
  EXPECT_EQ(readFile(dir + "/library/" + ids[0] + ".mp4"), readFile(media + "/a.mp4"));
  EXPECT_FALSE(row(ids[0]).contains("external"));
  EXPECT_EQ(libraryFiles(), std::vector<std::string>{ids[0] + ".mp4"});  // no temporary left
  // Already a copy: its path, unchanged.
  EXPECT_EQ(run(copyIntoProject(store(), ids[0]))["path"], "library/" + ids[0] + ".mp4");
  EXPECT_EQ(run(copyIntoProject(store(), "media_nope"))["error"], "unknown media media_nope");

  // Replaced in place since it was linked: not stored under the old content's name.
  makeVideo(media + "/b.mp4", 2, false);
  EXPECT_EQ(run(copyIntoProject(store(), ids[1]))["error"],
            "'b.mp4' has changed since it was linked — import it again to copy the new content in");
  std::filesystem::remove(media + "/b.mp4");
  EXPECT_EQ(run(copyIntoProject(store(), ids[1]))["error"],
            "'b.mp4' is offline — relink it before copying it in");
  EXPECT_EQ(libraryFiles().size(), 1u);
}

TEST_F(LibraryTest, CopyingInMediaAlreadyLinkedCompletesOrLeavesNothing) {
  makeVideo(media + "/a.mp4", 1, false);
  makeVideo(media + "/b.mp4", 1, true);
  const auto ids = link({media + "/a.mp4", media + "/b.mp4"});
  ASSERT_EQ(ids.size(), 2u);

  // The copying door over a linked item: the row now owns the copy it answers.
  const auto report =
      run(import::importPaths(store(), {media + "/a.mp4"}, import::ImportMode::Copy));
  ASSERT_EQ(report.imported.size(), 1u) << report.notice.value_or("");
  const std::string rel = "library/" + ids[0] + ".mp4";
  EXPECT_EQ(report.imported[0].rel, rel);
  EXPECT_EQ(report.imported[0].path, dir + "/" + rel);
  EXPECT_TRUE(std::filesystem::exists(report.imported[0].path));
  EXPECT_EQ(row(ids[0])["path"], rel);
  EXPECT_FALSE(row(ids[0]).contains("external"));

  // Bytes of linked content from any other producer: the linked row answers, and the copy written
  // on the way is not left in library/ referenced by nothing.
  const std::string bBytes = readFile(media + "/b.mp4");
  const auto again = run(import::registerLibraryClip(store(), Bytes(bBytes.begin(), bBytes.end()),
                                                     "b.mp4", media::MediaKind::Video));
  EXPECT_TRUE(again.existed);
  EXPECT_EQ(again.path, media + "/b.mp4");
  const auto before = libraryFiles();
  EXPECT_EQ(before, std::vector<std::string>{ids[0] + ".mp4"});

  // The project closes while b is being copied in: the row stays linked and no copy is left.
  auto closing = project::beginProjectClose(dir);
  const Json r = run(copyIntoProject(store(), ids[1]));
  EXPECT_EQ(r["ok"], false) << r.dump();
  EXPECT_EQ(row(ids[1])["external"], true);
  EXPECT_EQ(libraryFiles(), before);
}

TEST_F(LibraryTest, RescanKeepsMediaBeingGenerated) {
  makeVideo(media + "/a.mp4", 1, false);
  makeVideo(media + "/b.mp4", 2, false);
  const auto ids = link({media + "/a.mp4"}, import::ImportMode::Copy);
  std::filesystem::copy_file(media + "/b.mp4", dir + "/library/dropped by hand.mp4");
  std::filesystem::copy_file(media + "/a.mp4", dir + "/library/dup.mp4");
  // A copied row whose file is gone, and a generation whose bytes have not landed yet.
  const std::string gone = ids[0];
  makeVideo(media + "/c.mp4", 1, true);
  const auto lost = link({media + "/c.mp4"}, import::ImportMode::Copy);
  std::filesystem::remove(dir + "/library/" + lost[0] + ".mp4");
  const std::string pending = import::newPendingMediaId();
  run(import::registerPendingClip(store(), pending, "gen.mp4", media::MediaKind::Video));
  // A generated file that landed under its pending name keeps that name.
  const std::string done = import::newPendingMediaId();
  run(import::registerPendingClip(store(), done, "gen2.mp4", media::MediaKind::Video));
  run(import::finalizePendingClip(store(), done, Bytes{1, 2, 3}));

  const Json r = op({{"action", "rescan"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  const std::string added = "media_" + media::sha256Hex(readFile(media + "/b.mp4")).substr(0, 12);
  EXPECT_EQ(r["added"], Json::array({added}));
  EXPECT_EQ(r["removed_dup_files"], Json::array({"dup.mp4"}));
  EXPECT_EQ(r["removed_catalog_rows"], Json::array({lost[0]}));
  EXPECT_EQ(row(added)["added_by"], "rescan");
  EXPECT_EQ(row(pending)["status"], "generating");
  EXPECT_TRUE(std::filesystem::exists(dir + "/library/" + done + ".mp4"));
  std::vector<std::string> expected = {added + ".mp4", gone + ".mp4", done + ".mp4"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(libraryFiles(), expected);
}

// A row that spells its path another way ("library/./x", "library//x", the absolute path) still
// names its file: a rescan neither renames it away nor drops the row with its tags, and writes the
// path plainly; rows that are not records are written back as they were. An import of the same
// content over such a row keeps the copy it wrote.
TEST_F(LibraryTest, RowsSpelledAnotherWayKeepTheirFiles) {
  makeVideo(media + "/a.mp4", 1, false);
  makeVideo(media + "/b.mp4", 2, false);
  makeVideo(media + "/c.mp4", 3, false);
  std::filesystem::create_directories(dir + "/library");
  std::filesystem::copy_file(media + "/a.mp4", dir + "/library/user.mp4");
  std::filesystem::copy_file(media + "/b.mp4", dir + "/library/dup.mp4");
  const std::string bId = "media_" + media::sha256Hex(readFile(media + "/b.mp4")).substr(0, 12);
  std::filesystem::copy_file(media + "/b.mp4", dir + "/library/" + bId + ".mp4");
  Json rows =
      Json::array({{{"id", "media_user"}, {"path", "library/./user.mp4"}, {"tags", {"keep"}}},
                   {{"id", bId}, {"path", "library/" + bId + ".mp4"}},
                   {{"id", "media_dup"}, {"path", dir + "/library/dup.mp4"}},
                   1,
                   2});
  writeFile(dir + "/internals/library.json", Json{{"version", 1}, {"clips", rows}}.dump());

  const Json r = op({{"action", "rescan"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["removed_catalog_rows"], Json::array());
  EXPECT_EQ(r["removed_dup_files"], Json::array());
  EXPECT_EQ(row("media_user")["path"], "library/user.mp4");
  EXPECT_EQ(row("media_user")["tags"], Json::array({"keep"}));
  EXPECT_EQ(row("media_dup")["path"], "library/dup.mp4");
  EXPECT_TRUE(std::filesystem::exists(dir + "/library/user.mp4"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/library/dup.mp4"));
  const Json written = Json::parse(readFile(dir + "/internals/library.json"));
  EXPECT_EQ(written["clips"][3], 1);
  EXPECT_EQ(written["clips"][4], 2);

  // The content of c.mp4 already has a row spelled another way, its file missing or reached
  // through a link out of the library: the import keeps its copy and the row names it plainly.
  const std::string cId = "media_" + media::sha256Hex(readFile(media + "/c.mp4")).substr(0, 12);
  const std::string cName = cId + ".mp4";
  std::filesystem::create_directories(scratch / "outside");
  std::filesystem::copy_file(media + "/c.mp4", scratch / ("outside/" + cName));
  std::filesystem::create_directory_symlink(scratch / "outside", dir + "/library/lnk");
  const Json base = Json::parse(readFile(dir + "/internals/library.json"));
  for (const std::string& spelled : {"library//" + cName, "library/./" + cName,
                                     dir + "/library/" + cName, "library/lnk/" + cName}) {
    SCOPED_TRACE(spelled);
    std::filesystem::remove(dir + "/library/" + cName);
    Json c = base;
    c["clips"].push_back({{"id", cId}, {"path", spelled}, {"tags", {"keep"}}});
    writeFile(dir + "/internals/library.json", c.dump());
    const auto report =
        run(import::importPaths(store(), {media + "/c.mp4"}, import::ImportMode::Copy));
    ASSERT_EQ(report.imported.size(), 1u) << report.notice.value_or("");
    EXPECT_EQ(report.imported[0].rel, "library/" + cName);
    EXPECT_EQ(row(cId)["path"], "library/" + cName);
    EXPECT_EQ(row(cId)["tags"], Json::array({"keep"}));
    EXPECT_EQ(readFile(dir + "/library/" + cName), readFile(media + "/c.mp4"));
    EXPECT_EQ(readFile(scratch / ("outside/" + cName)), readFile(media + "/c.mp4"));
  }
}

// A link standing where the copy would go is no copy of the project's: copy-into-project writes
// the copy in its place and leaves the file the link led to alone.
TEST_F(LibraryTest, CopyIntoProjectReplacesALinkInPlaceOfTheCopy) {
  makeVideo(media + "/a.mp4", 1, false);
  const auto ids = link({media + "/a.mp4"});
  ASSERT_EQ(ids.size(), 1u);
  std::filesystem::create_directories(scratch / "outside");
  writeFile(scratch / "outside/other.mp4", "OTHER");
  std::filesystem::create_directories(dir + "/library");
  const std::string copy = dir + "/library/" + ids[0] + ".mp4";
  std::filesystem::create_symlink(scratch / "outside/other.mp4", copy);

  const Json r = run(copyIntoProject(store(), ids[0]));
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_FALSE(std::filesystem::is_symlink(copy));
  EXPECT_EQ(readFile(copy), readFile(media + "/a.mp4"));
  EXPECT_EQ(readFile(scratch / "outside/other.mp4"), "OTHER");
  EXPECT_FALSE(row(ids[0]).contains("external"));
}

// Copy-into-project names the copy after the row's id: an id of any other form (one that climbs
// out of the project, from a catalog written elsewhere) is refused before any file is made.
TEST_F(LibraryTest, CopyIntoProjectRefusesAnIdItDidNotWrite) {
  makeVideo(media + "/g.mp4", 1, false);
  std::filesystem::create_directories(scratch / "outside");
  writeFile(scratch / "outside/existing.mp4", "ORIGINAL");
  for (const std::string& id :
       std::vector<std::string>{"../../../outside/newdir/x", "../../../outside/existing",
                                "media_x/..", std::string("media_\0abcdef", 13)}) {
    SCOPED_TRACE(id);
    writeFile(dir + "/internals/library.json",
              Json{{"version", 1},
                   {"clips", {{{"id", id}, {"path", media + "/g.mp4"}, {"external", true}}}}}
                  .dump());
    const Json r = run(copyIntoProject(store(), id));
    EXPECT_EQ(r["ok"], false) << r.dump();
    EXPECT_EQ(r["error"].get<std::string>().find(scratch.path.string()), std::string::npos);
    EXPECT_EQ(row(id)["external"], true);
  }
  EXPECT_FALSE(std::filesystem::exists(scratch / "outside/newdir"));
  EXPECT_EQ(readFile(scratch / "outside/existing.mp4"), "ORIGINAL");
  EXPECT_FALSE(std::filesystem::exists(dir + "/library"));
}

}  // namespace
}  // namespace rk::library
