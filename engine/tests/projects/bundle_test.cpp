/*
 * Packs real project folders into zip archives on the local disk and compares the report with what
 * the archive holds. The fixture lays out a small project, a linked file outside it and an output
 * folder. A test then writes a catalog, drives packProject to its end on the run loop and reads
 * the archive back with libzip. The cases cover media that is collected or missing, catalogs that
 * cannot be read, file names already taken and the size budget.
 */
#include "bundle/bundle.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "lib/local_fs.h"
#include "run_loop.h"

namespace rk::bundle {
namespace {

namespace fsys = std::filesystem;

// The temporary stream is closed at the end of its statement, so the content is on disk when this
// returns.
void writeFile(const fsys::path& path, const std::string& content) {
  fsys::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Every entry of the archive with its content.
std::map<std::string, std::string> readZip(const std::string& path) {
  // Stays empty when the archive cannot be opened. Being a map, it also gives the names in sorted
  // order, which the comparison of entry names relies on.
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    // st.size is the uncompressed size, so one read fetches the whole entry.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, i, 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out[st.name] = data;
  }
  zip_close(za);
  return out;
}

class BundleTest : public ::testing::Test {
 protected:
  // The process id and test name keep tests that run at the same time apart. Clearing the folder
  // first removes what an earlier run with the same id may have left.
  BundleTest() {
    root = fsys::temp_directory_path() /
           ("rk_bundle_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fsys::remove_all(root);
    project = (root / "project").string();
    out = (root / "out").string();
    fsys::create_directories(out);
    writeFile(root / "project/internals/project.json",
              R"({"id":"trailer_000001","name":"Trailer: v2/final"})");
    writeFile(root / "project/internals/timeline.json",
              R"({"units":"frames","canvas":{"width":1080,"height":1920,"fps":30},"tracks":[]})");
    writeFile(root / "project/internals/thumbnail.jpg", "thumb");
    writeFile(root / "project/library/media_0123456789ab.mp4", "owned-bytes");
    // Lies outside the project folder, and its upper-case extension shows how the packed name is
    // formed.
    writeFile(root / "elsewhere/song.MP3", "linked-bytes");
  }
  ~BundleTest() override { fsys::remove_all(root); }

  // Replaces the whole catalog, so a test lists every row it wants.
  void catalog(const Json& clips) {
    writeFile(root / "project/internals/library.json",
              Json{{"version", 1}, {"clips", clips}, {"folders", Json::array()}}.dump(2));
  }
  ProjectStoreAccess store() { return ProjectStoreAccess(project, std::make_shared<LocalFs>()); }

  testing::RunLoop loop;
  fsys::path root;
  std::string project, out;
};

TEST_F(BundleTest, CollectsOwnedAndLinkedMediaAndRewritesTheCatalog) {
  catalog(Json::parse(R"([
    {"id":"media_0123456789ab","path":"library/media_0123456789ab.mp4","kind":"video"},
    {"id":"media_aaaaaaaaaaaa","path":")" +
                      (root / "elsewhere/song.MP3").string() +
                      R"(","external":true,"filename":"Song.MP3","aliases":["tune"]},
    {"id":"media_bbbbbbbbbbbb","path":"/gone/file.wav","external":true},
    {"id":"../../escape","path":"library/media_0123456789ab.mp4"}
  ])"));
  const PackResult result = loop.run(packProject(store(), out + "/" + bundleFileName("Trailer")));
  EXPECT_EQ(result.path, out + "/Trailer.reelkite.zip");
  EXPECT_EQ(result.name, "Trailer: v2/final");
  // All four rows count as clips, but only the linked one as collected. The bytes cover both
  // packed files: 11 for "owned-bytes" and 12 for "linked-bytes".
  EXPECT_EQ(result.report.clips, 4);
  EXPECT_EQ(result.report.collected, 1);
  EXPECT_EQ(result.report.bytes, 23u);
  // The second row is reported although its path names a file that exists: its id is no plain
  // name, and entries are named after the id.
  EXPECT_EQ(result.report.missing,
            Json::parse(R"([{"id":"media_bbbbbbbbbbbb","path":"/gone/file.wav"},
                            {"id":"../../escape","path":"library/media_0123456789ab.mp4"}])"));

  const auto entries = readZip(result.path);
  std::vector<std::string> names;
  for (const auto& [name, data] : entries) names.push_back(name);
  // The linked file is stored under its id with the extension in lower case, so song.MP3 becomes
  // media_aaaaaaaaaaaa.mp3.
  EXPECT_EQ(names, (std::vector<std::string>{"internals/library.json", "internals/project.json",
                                             "internals/thumbnail.jpg", "internals/timeline.json",
                                             "library/media_0123456789ab.mp4",
                                             "library/media_aaaaaaaaaaaa.mp3"}));
  EXPECT_EQ(entries.at("library/media_aaaaaaaaaaaa.mp3"), "linked-bytes");
  EXPECT_EQ(entries.at("internals/thumbnail.jpg"), "thumb");
  const Json library = Json::parse(entries.at("internals/library.json"));
  EXPECT_EQ(library["folders"], Json::array());
  // The two missing rows are dropped from the packed catalog, so it names only files the bundle
  // carries.
  ASSERT_EQ(library["clips"].size(), 2u);
  // The path now points inside the bundle and "external" is gone, while the filename and aliases
  // are carried over unchanged.
  EXPECT_EQ(library["clips"][1],
            Json::parse(R"({"id":"media_aaaaaaaaaaaa","path":"library/media_aaaaaaaaaaaa.mp3",
                            "filename":"Song.MP3","aliases":["tune"]})"));
  EXPECT_EQ(Json::parse(entries.at("internals/project.json"))["name"], "Trailer: v2/final");
}

// Items that cannot be packed are reported missing and the bundle is still made; an owned item
// never brings in a file from outside the project.
TEST_F(BundleTest, UnpackableItemsCountAsMissing) {
  // Sits one level above the project folder, where both climbing paths below lead.
  writeFile(root / "secret.txt", "not the project's");
  fsys::create_directories(root / "project/library/media_cccccccccccc.mp4");
  fsys::create_symlink("loop", root / "project/library/loop");  // stat fails with ELOOP
  struct Case {
    std::string id, path;
  } cases[] = {
      {"media_cccccccccccc", "library/media_cccccccccccc.mp4"},  // a folder, not a file
      {"media_dddddddddddd",
       "library/loop/media_dddddddddddd.mp4"},  // a folder that can't be searched
      {"media_eeeeeeeeeeee", "../secret.txt"},  // climbs out of the project
      {"media_ffffffffffff", "library/../../secret.txt"},
  };
  // One good row shows that the bad ones do not stop the pack. It alone accounts for the 11 bytes
  // checked below.
  Json clips =
      Json::array({{{"id", "media_0123456789ab"}, {"path", "library/media_0123456789ab.mp4"}}});
  Json expectedMissing = Json::array();
  for (const auto& c : cases) {
    clips.push_back({{"id", c.id}, {"path", c.path}});
    // Missing items are expected in catalog order, with the path exactly as the row gave it.
    expectedMissing.push_back({{"id", c.id}, {"path", c.path}});
  }
  catalog(clips);
  const PackResult result = loop.run(packProject(store(), out + "/p.reelkite.zip"));
  EXPECT_EQ(result.report.missing, expectedMissing);
  EXPECT_EQ(result.report.bytes, 11u);
  const auto entries = readZip(result.path);
  EXPECT_EQ(entries.at("library/media_0123456789ab.mp4"), "owned-bytes");
  // Searches the content of every entry, so the outside file would be noticed under any name.
  for (const auto& [name, data] : entries) {
    EXPECT_EQ(data.find("not the project's"), std::string::npos) << name;
  }
  EXPECT_EQ(Json::parse(entries.at("internals/library.json"))["clips"].size(), 1u);
}

// A catalog that cannot be read row by row bundles what it can and reports the rest: the owned
// media it may have named is missing from the bundle, now and at every later bundle, never left
// out in silence.
TEST_F(BundleTest, ACatalogThatCannotBeReadReportsTheMediaItMayHaveNamed) {
  // Both the row used in some of the texts and the form in which the unnamed media is reported
  // missing.
  const Json owned = {{"id", "media_0123456789ab"}, {"path", "library/media_0123456789ab.mp4"}};
  struct Case {
    std::string text;
    Json missing;  // besides the owned media
    bool bundled;  // the owned media is in the bundle
  } cases[] = {
      {R"({"clips":{"a":{"id":"media_0123456789ab","path":"library/media_0123456789ab.mp4"}}})",
       Json::array(), false},
      {R"({"clips":5})", Json::array(), false},
      {"[]", Json::array(), false},
      {"null", Json::array(), false},
      {"{broken", Json::array(), false},
      {"", Json::array(), false},
      {"[" + owned.dump() + "]", Json::array(), false},
      {R"({"clips":[5,)" + owned.dump() + "]}", Json::array({{{"id", ""}, {"path", ""}}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Clears the catalog and every neighbour whose name starts with "library.", so nothing kept
    // from the previous case affects this one.
    for (const auto& e : fsys::directory_iterator(root / "project/internals")) {
      if (e.path().filename().string().find("library.") == 0) fsys::remove(e.path());
    }
    writeFile(root / "project/internals/library.json", c.text);
    // The catalog is not written again for the second attempt, which meets whatever the first one
    // left on disk and must report the same.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const PackResult result = loop.run(packProject(store(), out + "/p.reelkite.zip"));
      Json missing = c.missing;
      if (!c.bundled) missing.push_back(owned);
      EXPECT_EQ(result.report.missing, missing);
      EXPECT_EQ(readZip(result.path).count("library/media_0123456789ab.mp4"), c.bundled ? 1u : 0u);
      // Frees the name, so the next pack does not have to choose a numbered one.
      fsys::remove(result.path);
    }
  }
}

TEST_F(BundleTest, NamesNeverOverwriteAnExistingFile) {
  catalog(Json::array());
  // The colon and the slash each become an underscore, and the inner space stays. Below, outer
  // spaces are trimmed, a run of three colons gives a single underscore, and a blank name falls
  // back to "project".
  EXPECT_EQ(bundleFileName("Trailer: v2/final"), "Trailer_ v2_final.reelkite.zip");
  EXPECT_EQ(bundleFileName(" ::: "), "_.reelkite.zip");
  EXPECT_EQ(bundleFileName("   "), "project.reelkite.zip");

  writeFile(out + "/Trailer_ v2_final.reelkite.zip", "the user's own file");
  const std::string target = out + "/Trailer_ v2_final.reelkite.zip";
  const PackResult a = loop.run(packProject(store(), target));
  // The first pack took the name ending in 2, so the same target now leads to 3. The number goes
  // before the whole ".reelkite.zip" ending.
  const PackResult b = loop.run(packProject(store(), target));
  EXPECT_EQ(a.path, out + "/Trailer_ v2_final 2.reelkite.zip");
  EXPECT_EQ(b.path, out + "/Trailer_ v2_final 3.reelkite.zip");
  std::ifstream original(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(original), {}), "the user's own file");
  EXPECT_EQ(readZip(b.path).size(), 4u);  // settings, timeline, catalog, thumbnail
}

TEST_F(BundleTest, MediaOverTheBudgetFailsBeforeAnythingIsWritten) {
  // Sparse files: 1.5 GB + 1 GB of media crosses the 2 GiB budget without using the disk.
  for (const char* name : {"big1.mov", "big2.mov"}) {
    // resize_file needs an existing file, so empty ones are created first.
    std::ofstream(root / "project/library" / name).close();
  }
  // Together 2,500,000,000 bytes against a budget of 2,147,483,648. Neither file exceeds it alone,
  // so the sum is what is tested.
  fsys::resize_file(root / "project/library/big1.mov", 1'500'000'000);
  fsys::resize_file(root / "project/library/big2.mov", 1'000'000'000);
  catalog(Json::parse(R"([{"id":"big1","path":"library/big1.mov"},
                          {"id":"big2","path":"library/big2.mov"}])"));
  EXPECT_EQ(loop.error(packProject(store(), out + "/big.reelkite.zip")),
            "this project's media is too large to bundle (over 2.1 GB). Packing builds the "
            "archive in memory, so the limit is real rather than a preference.");
  // Not even a partial archive may remain after the refusal.
  EXPECT_TRUE(fsys::is_empty(out));
}

}  // namespace
}  // namespace rk::bundle
