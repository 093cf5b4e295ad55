// Catalog rows written elsewhere (a hand edit, a sync tool, a folder copied from another machine)
// name files in every spelling. Whatever a row says, a door acts only on the one file the row may
// name: a sentinel tree outside the project and every other row's file stay byte for byte, and a
// read never reaches a file outside the library.
//
// The spellings are a fixed list plus a draw from a seed (RK_STORED_PATH_SEEDS=n runs n seeds;
// one by default). A failing case prints its seed and spelling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "bundle/bundle.h"
#include "project_fixture.h"
#include "store/row_file.h"
#include "tools/library/library_op.h"
#include "tools/library/media_link.h"

namespace rk::library {
namespace {

namespace fsys = std::filesystem;
using rk::testing::readFile;
using rk::testing::writeFile;

const std::string kA = "media_aaaaaaaaaaaa.png";  // named by row A
const std::string kB = "media_bbbbbbbbbbbb.png";  // named by row B
const std::string kC = "media_cccccccccccc.png";  // named only by the row under test

// Every entry under a folder, links not followed: path -> "link:<target>", "dir" or the bytes.
std::map<std::string, std::string> snapshot(const fsys::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fsys::exists(fsys::symlink_status(root, ec))) return out;
  for (auto it = fsys::recursive_directory_iterator(root, ec);
       !ec && it != fsys::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      out[rel] = "link:" + fsys::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = readFile(it->path().string());
    }
  }
  return out;
}

struct StoredPathsTest : rk::testing::ProjectFixture {
  std::string outside;

  Json op(Json args) { return run(libraryOpTool(ctx(), std::move(args))); }

  // A library with three copies, a folder of the user's and two links leading out, beside an
  // outside tree the links reach.
  void layOut() {
    outside = scratch / "outside";
    fsys::remove_all(outside);
    fsys::remove_all(dir + "/library");
    fsys::remove_all(dir + "/internals/cache");
    fsys::remove(dir + "/internals/library.json");
    for (const std::string& d :
         {outside + "/d", dir + "/library/sub", dir + "/internals/cache/thumbnails"}) {
      fsys::create_directories(d);
    }
    writeFile(outside + "/secret.txt", "SECRET");
    writeFile(outside + "/d/deep.txt", "DEEP");
    writeFile(dir + "/library/" + kA, "A");
    writeFile(dir + "/library/" + kB, "B");
    writeFile(dir + "/library/" + kC, "C");
    writeFile(dir + "/library/sub/user.txt", "USER");
    writeFile(dir + "/internals/cache/thumbnails/keep.jpg", "THUMB");
    fsys::create_directory_symlink(outside, dir + "/library/lnk");
    fsys::create_symlink(outside + "/secret.txt", dir + "/library/lnkfile");
    // Two ways for another row to reach C's file: an entry in the library that links to it, and
    // a link outside the project that leads to it.
    fsys::create_symlink(kC, dir + "/library/twin.png");
    fsys::create_symlink(dir + "/library/" + kC, outside + "/alias.png");
  }

  void writeRows(const Json& extra) {
    Json rows = Json::array({{{"id", "media_aaaaaaaaaaaa"}, {"path", "library/" + kA}},
                             {{"id", "media_bbbbbbbbbbbb"}, {"path", "library/" + kB}}});
    for (const auto& r : extra) rows.push_back(r);
    writeFile(dir + "/internals/library.json", Json{{"version", 1}, {"clips", rows}}.dump());
  }

  // A sentence for the user: no machine path, no NUL.
  void expectPlainSentence(const Json& text) {
    ASSERT_TRUE(text.is_string());
    const std::string s = text.get<std::string>();
    EXPECT_EQ(s.find(scratch.path.string()), std::string::npos) << s;
    EXPECT_EQ(s.find('\0'), std::string::npos);
  }
};

// The hunt's spellings, then a draw of prefixes, middles and names from the seed.
std::vector<std::string> spellings(const std::string& dir, const std::string& outside,
                                   unsigned seed) {
  std::vector<std::string> out = {"library/",
                                  "library/.",
                                  "library//",
                                  "library/./",
                                  "library\\",
                                  "library\\.",
                                  "library/./" + kA,
                                  "library//" + kA,
                                  "library/" + kA + "/",
                                  "./library/" + kA,
                                  "library/x/../" + kA,
                                  dir + "/library/",
                                  dir + "/library/" + kA,
                                  dir + "//library/" + kA,
                                  dir + "/library/" + kC,
                                  outside + "/secret.txt",
                                  "",
                                  "LIBRARY/" + kC,
                                  "library/" + std::string(300, 'n'),
                                  std::string("library/\0", 9),
                                  std::string("library/\0x", 10),
                                  "library/" + kC + std::string("\0/../..", 7),
                                  "library/sub",
                                  "library/lnk",
                                  "library/lnkfile",
                                  "library/lnk/secret.txt",
                                  "library/lnk/d",
                                  "library/lnk/.",
                                  "library/lnk/d/deep.txt",
                                  "library/e\xcc\x81.png",
                                  "library/" + kC,
                                  "library/" + kA,
                                  "../" + kC,
                                  "library/../library/" + kC};
  const std::vector<std::string> prefixes = {
      "library/",        "library//",  "library\\", "./library/",
      dir + "/library/", "library/./", "Library/",  ""};
  const std::vector<std::string> middles = {
      "", ".", "./", "lnk/", "sub/", "x/../", "/", "..", std::string("\0", 1)};
  const std::vector<std::string> names = {kA,    kC,        "",           ".", "..",      "sub",
                                          "lnk", "lnkfile", "secret.txt", "d", "user.txt"};
  std::mt19937 draw(seed);
  auto pick = [&draw](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(draw)];
  };
  for (int i = 0; i < 40; ++i) out.push_back(pick(prefixes) + pick(middles) + pick(names));
  return out;
}

unsigned seedCount() {
  const char* env = std::getenv("RK_STORED_PATH_SEEDS");
  const int n = env ? std::atoi(env) : 1;
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

// Delete and delete_folder of a row in every spelling and shape: the outside tree, the other
// rows' files, the user's folder, the links and the thumbnail cache stay; only a row that names
// exactly library/<C>, and that no other row names, takes C with it.
TEST_F(StoredPathsTest, RemovalsTakeOnlyTheOneFileARowOwns) {
  enum class Twin {
    None,
    Linked,
    ThroughLibraryLink,
    ThroughSpelledLibraryLink,
    ThroughOutsideLink
  };
  struct Shape {
    const char* name;
    bool external;
    Twin twin;  // another row reaching C's file as well
    std::string id;
  };
  const Shape shapes[] = {
      {"owned", false, Twin::None, "media_evil"},
      {"linked", true, Twin::None, "media_evil"},
      {"owned with a linked twin", false, Twin::Linked, "media_evil"},
      {"owned with a twin through a library link", false, Twin::ThroughLibraryLink, "media_evil"},
      {"owned with a spelled twin through a library link", false, Twin::ThroughSpelledLibraryLink,
       "media_evil"},
      {"owned with a linked twin through an outside link", false, Twin::ThroughOutsideLink,
       "media_evil"},
      {"id that is NUL", false, Twin::None, std::string("\0", 1)},
      {"id that climbs", false, Twin::None, "../../thumbnails"},
  };
  for (unsigned seed = 1; seed <= seedCount(); ++seed) {
    for (const std::string& spelling : spellings(dir, scratch / "outside", seed)) {
      for (const auto& shape : shapes) {
        for (const bool asFolder : {false, true}) {
          SCOPED_TRACE("seed " + std::to_string(seed) + ", path \"" + spelling + "\" (" +
                       std::to_string(spelling.size()) + " bytes), " + shape.name +
                       (asFolder ? ", delete_folder" : ", delete"));
          layOut();
          Json row = {{"id", shape.id}, {"path", spelling}, {"folder", "junk"}};
          if (shape.external) row["external"] = true;
          Json extra = Json::array({row});
          switch (shape.twin) {
            case Twin::None:
              break;
            case Twin::Linked:
              extra.push_back(
                  {{"id", "media_twin"}, {"path", dir + "/library/" + kC}, {"external", true}});
              break;
            case Twin::ThroughLibraryLink:
              extra.push_back({{"id", "media_twin"}, {"path", "library/twin.png"}});
              break;
            case Twin::ThroughSpelledLibraryLink:
              extra.push_back({{"id", "media_twin"}, {"path", "library/./twin.png"}});
              break;
            case Twin::ThroughOutsideLink:
              extra.push_back(
                  {{"id", "media_twin"}, {"path", outside + "/alias.png"}, {"external", true}});
              break;
          }
          writeRows(extra);
          const auto outsideBefore = snapshot(outside);
          const auto libraryBefore = snapshot(dir + "/library");

          const Json r =
              asFolder ? op({{"action", "delete_folder"}, {"folder", "junk"}, {"force", true}})
                       : op({{"action", "delete"}, {"id", shape.id}});
          EXPECT_EQ(r["ok"], true) << r.dump();
          if (r.contains("file_left")) expectPlainSentence(r["file_left"]);
          if (r.contains("files_left")) {
            for (const auto& f : r["files_left"]) expectPlainSentence(f["reason"]);
          }

          EXPECT_EQ(snapshot(outside), outsideBefore);
          auto libraryAfter = snapshot(dir + "/library");
          auto expected = libraryBefore;
          const bool takesC =
              spelling == "library/" + kC && !shape.external && shape.twin == Twin::None;
          const bool takesLink =
              (spelling == "library/lnk" || spelling == "library/lnkfile") && !shape.external;
          if (takesC) expected.erase(kC);
          if (takesLink) expected.erase(spelling.substr(8));
          EXPECT_EQ(libraryAfter, expected);
          EXPECT_EQ(readFile(dir + "/internals/cache/thumbnails/keep.jpg"), "THUMB");
        }
      }
    }
  }
}

// Every read of a row's file (resolution by id, as the tools that read media, crop or send frames
// use it, and the preview) lands on a file inside the library folder or on nothing.
TEST_F(StoredPathsTest, ReadsNeverLeaveTheLibraryThroughARow) {
  for (unsigned seed = 1; seed <= seedCount(); ++seed) {
    layOut();
    Json rows = Json::array();
    int n = 0;
    std::map<std::string, std::string> spelled;
    for (const std::string& spelling : spellings(dir, outside, seed)) {
      const std::string id = "media_r" + std::to_string(n++);
      spelled[id] = spelling;
      rows.push_back({{"id", id}, {"path", spelling}});
    }
    writeRows(rows);
    const std::string realLibrary = fsys::canonical(dir + "/library").string();
    for (const auto& [id, spelling] : spelled) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", path \"" + spelling + "\"");
      for (const auto& found : {store().resolveRef(id), store().resolveMediaRef(id)}) {
        if (!found) continue;
        const fsys::path real = fsys::canonical(*found);
        EXPECT_EQ(real.parent_path().string(), realLibrary) << *found;
        EXPECT_TRUE(fsys::is_regular_file(real)) << *found;
      }
      const RowFile file = ownedRowFile(store(), spelling, RowFileUse::Read);
      if (!file.refusal.empty()) expectPlainSentence(file.refusal);
    }
  }
  // A reference typed as a path through a link is no way out either.
  EXPECT_EQ(store().resolveRef("library/lnk/secret.txt"), std::nullopt);
  EXPECT_EQ(store().resolveRef("library/lnkfile"), std::nullopt);
  EXPECT_EQ(store().resolveRef("library/" + kA), dir + "/library/" + kA);
}

// The bundle packs a row's file only as the rule allows: a row through a link out of the library
// is reported missing, its outside bytes never packed.
TEST_F(StoredPathsTest, TheBundlePacksNoFileReachedThroughALink) {
  layOut();
  writeRows(Json::array({{{"id", "media_through"}, {"path", "library/lnk/secret.txt"}},
                         {{"id", "media_linkfile"}, {"path", "library/lnkfile"}}}));
  const auto packed = run(bundle::packProject(store(), scratch / "out.zip"));
  std::vector<std::string> missing;
  for (const auto& m : packed.report.missing) missing.push_back(m["id"]);
  // A row whose path leads through a folder of the library is no row of the library's own: the
  // catalog is kept aside as it reads, so the owned file no row names (C) is held, and reported
  // missing with them.
  EXPECT_EQ(missing,
            (std::vector<std::string>{"media_through", "media_linkfile", "media_cccccccccccc"}));
  EXPECT_EQ(readFile(packed.path).find("SECRET"), std::string::npos);
}

// Generated bytes land at the name the pending id gave, whatever the row says by then: a path
// rewritten to another row's only copy, the project's settings or a file outside refuses the
// landing and leaves every target as it was.
TEST_F(StoredPathsTest, GeneratedMediaLandsOnlyAtItsPendingName) {
  layOut();
  writeRows(Json::array());
  rk::testing::makeImage(scratch / "g.png");
  const std::string png = readFile(scratch / "g.png");
  const std::vector<std::string> rewritten = {"library/" + kA,
                                              "internals/project.json",
                                              "../../outside/secret.txt",
                                              outside + "/secret.txt",
                                              "library/lnk/secret.txt",
                                              "library/media_gen_0123456789ab.png/../" + kA};
  for (const auto& path : rewritten) {
    SCOPED_TRACE(path);
    const auto pending =
        run(import::registerPendingClip(store(), "media_gen_0123456789ab", "g.png",
                                        media::MediaKind::Image, std::nullopt, Json::object()));
    Json c = catalog();
    (*findRow(c, pending.id))["path"] = path;
    writeFile(dir + "/internals/library.json", c.dump());
    const auto outsideBefore = snapshot(outside);
    const auto libraryBefore = snapshot(dir + "/library");
    const std::string settings = readFile(dir + "/internals/project.json");
    // Nor does a file that exists at the rewritten path count as the generation landed.
    EXPECT_TRUE(run(import::reconcilePendingMedia(store())).empty());
    EXPECT_EQ(row(pending.id)["status"], "generating");
    try {
      run(import::finalizePendingClip(store(), pending.id, Bytes(png.begin(), png.end()),
                                      Json::object()));
      ADD_FAILURE() << "landed";
    } catch (const import::ImportRefused& e) {
      EXPECT_EQ(std::string(e.what()).find(scratch.path.string()), std::string::npos);
    }
    EXPECT_EQ(snapshot(outside), outsideBefore);
    EXPECT_EQ(snapshot(dir + "/library"), libraryBefore);
    EXPECT_EQ(readFile(dir + "/internals/project.json"), settings);
    Json again = catalog();
    dropRow(again, pending.id);
    writeFile(dir + "/internals/library.json", again.dump());
  }
  // Untouched, the row lands where it said.
  const auto pending =
      run(import::registerPendingClip(store(), "media_gen_0123456789ab", "g.png",
                                      media::MediaKind::Image, std::nullopt, Json::object()));
  run(import::finalizePendingClip(store(), pending.id, Bytes(png.begin(), png.end()),
                                  Json::object()));
  EXPECT_EQ(readFile(dir + "/library/media_gen_0123456789ab.png"), png);
}

}  // namespace
}  // namespace rk::library
