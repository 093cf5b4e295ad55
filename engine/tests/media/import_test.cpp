// Media entering a project through every door: the import_media tool (path, url, bytes), the UI's
// doors (paths linked or copied, bytes uploaded in chunks) and generation's pending rows. Each
// checks the catalog rows and the files under library/.
#include <gtest/gtest.h>

#include "../web/raw_listener.h"
#include "loopback_http.h"
#include "media/hash_copy.h"
#include "project/coordinator.h"
#include "project_fixture.h"
#include "system/url_policy.h"
#include "tools/import/doors.h"
#include "tools/import/import_media.h"

namespace rk::import {
namespace {

using rk::testing::LoopbackHttp;
using rk::testing::makeAudio;
using rk::testing::makeImage;
using rk::testing::makeVideo;
using rk::testing::readFile;
using rk::testing::writeFile;

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                            std::uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  if (i < bytes.size()) {
    std::uint32_t n = std::uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= std::uint8_t(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string idOf(const std::string& bytes) {
  return "media_" + media::sha256Hex(bytes).substr(0, 12);
}

struct ImportTest : rk::testing::ProjectFixture {
  // The test servers listen on 127.0.0.1, the one loopback address the guard opens for tests.
  ImportTest() { egress::admitLoopbackForTests(true); }
  ~ImportTest() override { egress::admitLoopbackForTests(false); }
  Json tool(Json args) { return run(importMediaTool(ctx(), std::move(args))); }
};

TEST_F(ImportTest, UrlBytesAndPathShareOneIdentifier) {
  makeVideo(media + "/talk.mp4", 1, true);
  const std::string bytes = readFile(media + "/talk.mp4");
  const std::string id = idOf(bytes);
  LoopbackHttp server;
  server.route("/v/talk.mp4", LoopbackHttp::body(bytes));

  // By address: downloaded, spooled, hashed on the way, renamed into the library.
  Json r = tool({{"source", {{"url", server.url("/v/talk.mp4")}}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["media_ref"], id);
  EXPECT_EQ(r["filename"], "talk.mp4");
  EXPECT_EQ(r["kind"], "video");
  EXPECT_EQ(r["existed"], false);
  EXPECT_EQ(libraryFiles(), std::vector<std::string>{id + ".mp4"});
  EXPECT_EQ(readFile(dir + "/library/" + id + ".mp4"), bytes);
  Json copied = row(id);
  EXPECT_EQ(copied["path"], "library/" + id + ".mp4");
  EXPECT_EQ(copied["added_by"], "import_media");
  EXPECT_EQ(copied["size_bytes"], bytes.size());
  EXPECT_TRUE(copied["added_at"].is_number_float());
  EXPECT_FALSE(copied.contains("external"));
  // No spool is left behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/internals/cache/tmp"));

  // The same bytes inline: the same identifier, one file, existed.
  r = tool(
      {{"source", {{"bytes", "data:video/mp4;base64," + base64(bytes)}}}, {"name", "again.mp4"}});
  EXPECT_EQ(r["media_ref"], id);
  EXPECT_EQ(r["existed"], true);
  EXPECT_EQ(libraryFiles().size(), 1u);

  // Linking the same file: the copy's identifier, and the catalog keeps the copy row.
  r = tool({{"source", {{"path", media + "/talk.mp4"}, {"url", "https://x/y.mp4"}}}});
  EXPECT_EQ(r["media_ref"], id);
  EXPECT_EQ(r["existed"], true);
  EXPECT_EQ(r["external"], true);
  EXPECT_EQ(r["note"], "used path (linked in place); ignored url — set just one source.");
  EXPECT_EQ(catalog()["clips"].size(), 1u);
  EXPECT_FALSE(row(id).contains("external"));
  EXPECT_FALSE(changed.empty());
}

TEST_F(ImportTest, LinkingTakesTheKindFromTheFileItself) {
  makeVideo(media + "/v.mp4", 1, false);
  makeAudio(media + "/tone.wav", 1);
  makeImage(media + "/still.png");
  std::filesystem::copy_file(media + "/still.png", media + "/wrong.mp4");
  writeFile(media + "/data.xyz", "whatever");

  // A caller's name never decides the kind: the file's own extension does, confirmed by ffprobe.
  Json r = tool({{"source", {{"path", media + "/v.mp4"}}}, {"name", "holiday.png"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["kind"], "video");
  EXPECT_EQ(r["filename"], "holiday.mp4");
  const Json linked = row(textOf(r, "media_ref"));
  EXPECT_EQ(linked["path"], media + "/v.mp4");
  EXPECT_EQ(linked["external"], true);
  EXPECT_EQ(linked["added_by"], "import_reference");
  EXPECT_TRUE(libraryFiles().empty());  // linked: nothing copied

  EXPECT_EQ(tool({{"source", {{"path", media + "/tone.wav"}}}})["kind"], "audio");
  EXPECT_EQ(tool({{"source", {{"path", media + "/still.png"}}}})["kind"], "image");

  r = tool({{"source", {{"path", media + "/wrong.mp4"}}}});
  EXPECT_EQ(r["error"],
            "'wrong.mp4' is named as a video file but holds a still image (png_pipe); give it its "
            "real extension.");
  // A path whose extension names no kind: the given name may name it, and the content decides.
  EXPECT_EQ(tool({{"source", {{"path", media + "/data.xyz"}}}})["error"],
            "couldn't infer a supported media type for 'data.xyz'. Set source.mimeType or a name "
            "with an extension.");
  EXPECT_EQ(tool({{"source", {{"path", media + "/data.xyz"}}}, {"name", "clip.mp4"}})["error"],
            "'clip.mp4' can't be used as media: ffmpeg can't read it (Invalid data found when "
            "processing input).");
  EXPECT_EQ(tool({{"source", {{"path", media + "/nothing.mp4"}}}})["error"],
            "no file or directory at '" + media + "/nothing.mp4'");
  EXPECT_EQ(catalog()["clips"].size(), 3u);
}

TEST_F(ImportTest, LinkingAFolderTakesItsMediaFiles) {
  const std::string folder = media + "/shoot";
  std::filesystem::create_directories(folder + "/sub");
  makeVideo(folder + "/a.mp4", 1, false);
  writeFile(folder + "/notes.txt", "x");
  writeFile(folder + "/b.srt", "1\n00:00:00,000 --> 00:00:01,000\nHi\n");
  makeVideo(folder + "/sub/c.mp4", 1, false);
  writeFile(folder + "/empty.mp4", "");
  const Json r = tool({{"source", {{"path", folder + "/"}}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["count"], 2);
  std::set<std::string> names;
  for (const auto& e : r["imported"]) names.insert(textOf(e, "filename"));
  EXPECT_EQ(names, (std::set<std::string>{"a.mp4", "b.srt"}));
  ASSERT_EQ(r["failed"].size(), 1u);
  EXPECT_EQ(r["failed"][0]["filename"], "empty.mp4");
  EXPECT_EQ(r["failed"][0]["error"], "empty file");
}

TEST_F(ImportTest, ContentThatLiesAboutItsTypeIsRefusedAtEveryDoor) {
  const std::string html = "<!doctype html><html><body>Not found</body></html>";
  makeImage(media + "/still.png");
  writeFile(media + "/empty.mp4", "");
  writeFile(media + "/page.mp4", html);
  LoopbackHttp server;
  server.route("/page.mp4", LoopbackHttp::body(html));
  server.route("/still.mp4", LoopbackHttp::body(readFile(media + "/still.png")));
  const std::string unreadable =
      "' can't be used as media: ffmpeg can't read it (Invalid data found when processing input).";
  struct Case {
    const char* name;
    Json source;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a web page by address", {{"url", server.url("/page.mp4")}}, "'page.mp4" + unreadable},
      {"a still by address, named as video",
       {{"url", server.url("/still.mp4")}},
       "'still.mp4' is named as a video file but holds a still image (png_pipe); give it its real "
       "extension."},
      {"text as inline bytes", {{"bytes", base64("hello, not media")}}, "'import.mp4" + unreadable},
      {"a web page linked by path", {{"path", media + "/page.mp4"}}, "'page.mp4" + unreadable},
      {"an empty file linked by path",
       {{"path", media + "/empty.mp4"}},
       "linked file '" + media + "/empty.mp4' was empty"},
  };
  for (const auto& c : cases) {
    Json source = c.source;
    if (source.contains("bytes")) source["mimeType"] = "video/mp4";
    const Json r = tool({{"source", source}});
    EXPECT_EQ(r["ok"], false) << c.name << ": " << r.dump();
    EXPECT_EQ(textOf(r, "error"), c.error) << c.name;
  }
  // The UI's doors, linked or copied: the same check, one notice per batch.
  for (const auto mode : {ImportMode::Link, ImportMode::Copy}) {
    const DoorReport report =
        run(importPaths(store(), {media + "/page.mp4", media + "/empty.mp4"}, mode, {}, &runner));
    EXPECT_TRUE(report.imported.empty());
    ASSERT_EQ(report.failed.size(), 2u);
    EXPECT_EQ(report.failed[0].error, "'page.mp4" + unreadable);
    EXPECT_EQ(report.failed[1].error, "imported media was empty");
  }
  EXPECT_TRUE(libraryFiles().empty());
  EXPECT_TRUE(catalog()["clips"].empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/internals/cache/tmp"));
}

TEST_F(ImportTest, ToolRefusals) {
  EXPECT_EQ(tool(Json::object())["error"], "a 'source' object is required");
  EXPECT_EQ(textOf(tool({{"source", Json::object()}}), "error")
                .rfind("source must set url, bytes, or path", 0),
            0u);
  EXPECT_EQ(tool({{"source", {{"url", "file:///etc/passwd"}}}})["error"],
            "only http and https addresses can be imported (got 'file:')");
  EXPECT_EQ(tool({{"source", {{"bytes", std::string(MAX_INLINE_BASE64_CHARS + 1, 'A')}}}})["error"],
            "source.bytes is too large (15728641 chars; max 15728640). Use url or path for "
            "anything larger.");
  EXPECT_EQ(textOf(tool({{"source", {{"bytes", "@@@"}}}}), "error").rfind("import failed: ", 0),
            0u);
  EXPECT_EQ(tool({{"source", {{"bytes", base64("abc")}, {"mimeType", "video/x-unknown"}}},
                  {"name", "clip"}})["error"],
            "couldn't infer a supported media type for 'clip'. Set source.mimeType or a name with "
            "an extension.");
  // A name without extension takes the MIME type's.
  makeVideo(media + "/v.mp4", 1, false);
  const std::string video = readFile(media + "/v.mp4");
  const Json mov = tool(
      {{"source", {{"bytes", base64(video)}, {"mimeType", "video/quicktime"}}}, {"name", "clip"}});
  EXPECT_EQ(mov["filename"], "clip.mov") << mov.dump();
  EXPECT_EQ(libraryFiles(), std::vector<std::string>{idOf(video) + ".mov"});
}

TEST_F(ImportTest, AnUndecodableImageIsRefusedBeforeAnythingIsStaged) {
  std::string png = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1A', '\n',
                     0,      0,   0,   13,  'I',  'H',  'D',    'R'};
  for (std::uint32_t v : {6864u, 41754u}) {
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<char>((v >> s) & 0xFF));
  }
  const Json r = tool({{"source", {{"bytes", base64(png)}}}, {"name", "shot.png"}});
  EXPECT_EQ(textOf(r, "error")
                .rfind("'shot.png' can't be used as media: 6864x41754 is past the "
                       "video renderer's decode limit",
                       0),
            0u)
      << r.dump();
  EXPECT_TRUE(libraryFiles().empty());
  EXPECT_TRUE(catalog()["clips"].empty());
}

TEST_F(ImportTest, ALargeDownloadLandsByRenameAndAClosingProjectKeepsNothing) {
  // Past the 64 MiB whole-read ceiling: spooled to disk and renamed, never held in memory. A
  // real video padded at its end, so it passes the content check.
  makeVideo(media + "/head.mp4", 1, false);
  std::string big = readFile(media + "/head.mp4");
  big.resize(65 * 1024 * 1024 + 5, '\0');
  LoopbackHttp server;
  server.route("/big.mov", LoopbackHttp::body(big));
  Json r = tool({{"source", {{"url", server.url("/big.mov")}}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(row(textOf(r, "media_ref"))["size_bytes"], big.size());
  EXPECT_EQ(std::filesystem::file_size(dir + "/library/" + textOf(r, "media_ref") + ".mov"),
            big.size());

  // The project begins closing: nothing is written and the bytes are taken back.
  const auto before = libraryFiles();
  auto closing = project::beginProjectClose(dir);
  makeAudio(media + "/n.mp3", 1);
  r = tool({{"source", {{"bytes", base64(readFile(media + "/n.mp3"))}}}, {"name", "n.mp3"}});
  EXPECT_EQ(r["error"], "import_media: not written — the project is closing");
  EXPECT_EQ(libraryFiles(), before);
}

TEST_F(ImportTest, DoorsLinkOrCopyPathsAndReportFailures) {
  makeVideo(media + "/one.mp4", 1, true);
  makeAudio(media + "/two.wav", 1);
  writeFile(media + "/readme.txt", "not media");
  std::vector<std::string> progressPaths;
  auto link = importPaths(store(), {media + "/one.mp4", media + "/readme.txt"}, ImportMode::Link);
  DoorReport report = run(std::move(link));
  ASSERT_EQ(report.imported.size(), 1u);
  EXPECT_EQ(report.imported[0].path, media + "/one.mp4");
  EXPECT_EQ(report.imported[0].rel, media + "/one.mp4");
  EXPECT_EQ(row(report.imported[0].id)["external"], true);
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_EQ(report.notice->rfind("Couldn't import readme.txt: 'readme.txt' is not a media file", 0),
            0u);

  // Copy: one pass that copies and hashes; the row is a copy in library/.
  auto copy = importPaths(
      store(), {media + "/two.wav"}, ImportMode::Copy,
      [&](const std::string& p, std::uint64_t, std::uint64_t) { progressPaths.push_back(p); });
  report = run(std::move(copy));
  ASSERT_EQ(report.imported.size(), 1u) << report.notice.value_or("");
  const auto& u = report.imported[0];
  EXPECT_EQ(u.id, idOf(readFile(media + "/two.wav")));
  EXPECT_EQ(u.rel, "library/" + u.id + ".wav");
  EXPECT_EQ(u.path, dir + "/library/" + u.id + ".wav");
  EXPECT_EQ(row(u.id)["added_by"], "import_media");
  EXPECT_EQ(libraryFiles(), std::vector<std::string>{u.id + ".wav"});  // no spool left
  EXPECT_TRUE(std::filesystem::exists(media + "/two.wav"));            // the source stays

  EXPECT_EQ(failureNotice({{"/a/x.mp4", "x.mp4", "bad"}, {"/a/y.mp4", "y.mp4", "worse"}}),
            "Couldn't import 2 files (x.mp4, y.mp4): worse");
}

TEST_F(ImportTest, UploadedBytesAreSpooledThenRegistered) {
  makeImage(media + "/p.png");
  const std::string bytes = readFile(media + "/p.png");
  // A spool an earlier run abandoned goes with this run's first upload.
  std::filesystem::create_directories(dir + "/library");
  writeFile(dir + "/library/.incoming-0f3c9a", "half an upload");
  auto spool = std::make_shared<UploadSpool>(store(), "paste-1-0.png", "image/png");
  EXPECT_FALSE(std::filesystem::exists(dir + "/library/.incoming-0f3c9a"));
  spool->append(bytes.substr(0, 10));
  spool->append(bytes.substr(10));
  const Uploaded u = run(spool->finish());
  EXPECT_EQ(u.id, idOf(bytes));
  EXPECT_EQ(u.name, "paste-1-0.png");
  EXPECT_EQ(row(u.id)["kind"], "image");
  EXPECT_EQ(libraryFiles(), std::vector<std::string>{u.id + ".png"});

  auto unknown = std::make_shared<UploadSpool>(store(), "", "application/x-thing");
  unknown->append("xyz");
  EXPECT_EQ(h.errorOf(h.start(unknown->finish())).rfind("'upload.bin' is not a media file", 0), 0u);
  EXPECT_EQ(libraryFiles().size(), 1u);  // the refused spool is gone

  // Uploaded bytes are checked by content: a web page pasted as a video is refused, not filed.
  auto page = std::make_shared<UploadSpool>(store(), "page.mp4", "video/mp4", &runner);
  page->append("<!doctype html><html><body>Not found</body></html>");
  EXPECT_EQ(h.errorOf(h.start(page->finish())),
            "'page.mp4' can't be used as media: ffmpeg can't read it (Invalid data found when "
            "processing input).");
  auto still = std::make_shared<UploadSpool>(store(), "again.png", "image/png", &runner);
  still->append(bytes);
  EXPECT_EQ(run(still->finish()).id, u.id);  // real media passes the same check
  EXPECT_EQ(libraryFiles().size(), 1u);
}

// The files this process holds open under a path containing `part` (its deleted ones too).
std::vector<std::string> openFilesNamed(const std::string& part) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkEc;
    const auto target = std::filesystem::read_symlink(e.path(), linkEc).string();
    if (!linkEc && target.find(part) != std::string::npos) out.push_back(target);
  }
  return out;
}

// An upload its page abandoned is ended when its project's session ends: its spool is closed as
// well as removed (the space comes back now, not at exit), and a late chunk or end says why.
TEST_F(ImportTest, AnAbandonedUploadIsClosedWhenItsSessionEnds) {
  makeImage(media + "/p.png");
  const std::string bytes = readFile(media + "/p.png");
  auto spool = std::make_shared<UploadSpool>(store(), "late.png", "image/png", &runner);
  spool->append(bytes.substr(0, 20));
  auto other = std::make_shared<UploadSpool>(store(), "later.png", "image/png", &runner);
  other->append(bytes);
  ASSERT_EQ(openFilesNamed("/library/.incoming-").size(), 2u);

  project::endProjectSession(dir);
  sweepStaleSpools(store());  // as the close does
  EXPECT_EQ(openFilesNamed("/library/.incoming-"), std::vector<std::string>{});
  EXPECT_EQ(libraryFiles(), std::vector<std::string>{});
  const std::string ended =
      "the project closed before this upload finished; start the import again.";
  try {
    spool->append(bytes.substr(20));
    ADD_FAILURE() << "a chunk after the end was taken";
  } catch (const ImportRefused& e) {
    EXPECT_EQ(std::string(e.what()), ended);
  }
  EXPECT_EQ(h.errorOf(h.start(spool->finish())), ended);
  EXPECT_EQ(h.errorOf(h.start(other->finish())), ended);
  EXPECT_TRUE(catalog().value("clips", Json::array()).empty());
}

// A spool not of this run is removed only once nobody writes it: another instance's upload into
// the same folder holds its file locked, whatever that instance's project lock says.
TEST_F(ImportTest, ASpoolAnotherProcessIsWritingIsKept) {
  std::filesystem::create_directories(dir + "/library");
  const std::string theirs = dir + "/library/.incoming-otherrun-0001";
  media::HashingWriter writing(theirs);  // as the other instance's writer holds it
  writing.append("half an upload");
  writeFile(dir + "/library/.incoming-crashed-0002", "left by a crash");
  sweepStaleSpools(store());
  EXPECT_EQ(libraryFiles(), std::vector<std::string>{".incoming-otherrun-0001"});
  writing.finish();  // its writer has let go (it finished, quit or crashed)
  sweepStaleSpools(store());
  EXPECT_EQ(libraryFiles(), std::vector<std::string>{});
}

// An import by address goes through the egress proxy: the address and every redirect meet the
// address policy, the refusal is the policy's sentence, and a service on loopback hears nothing
// (so a closed port and an open one answer alike).
TEST_F(ImportTest, AnAddressImportReachesOnlyWhatThePolicyAdmits) {
  rk::testing::RawListener service;
  const std::string port = std::to_string(service.port());
  LoopbackHttp server;
  server.route("/hop.mp4", LoopbackHttp::redirect("http://localhost:" + port + "/x.mp4"));
  const std::string refusedLocal =
      "refusing to open localhost: it is a loopback or private network address.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://localhost:" + port + "/x.mp4", refusedLocal},
      {"http://127.0.0.2:" + port + "/x.mp4",
       "refusing to open 127.0.0.2: it is a loopback or private network address."},
      {"https://[::1]:" + port + "/x.mp4",
       "refusing to open ::1: it is a loopback or private network address."},
      {server.url("/hop.mp4"), refusedLocal},
  };
  for (const auto& [url, why] : cases) {
    EXPECT_EQ(tool({{"source", {{"url", url}}}})["error"], why) << url;
  }
  EXPECT_EQ(service.connections(), 0);
  EXPECT_TRUE(libraryFiles().empty());
}

TEST_F(ImportTest, PendingGenerationRows) {
  const std::string id = newPendingMediaId();
  EXPECT_EQ(id.rfind("media_gen_", 0), 0u);
  EXPECT_EQ(id.size(), 22u);
  const PendingRow p = run(registerPendingClip(store(), id, "song", MediaKind::Audio, 12.5,
                                               Json{{"added_by", "generate_music"}}));
  EXPECT_EQ(p.path, "library/" + id + ".mp3");
  Json r = row(id);
  EXPECT_EQ(r["status"], "generating");
  EXPECT_EQ(r["added_by"], "generation");
  EXPECT_EQ(r["duration_s"], 12.5);

  run(finalizePendingClip(store(), id, Bytes{'I', 'D', '3'}, Json{{"lyrics", "la"}}));
  r = row(id);
  EXPECT_FALSE(r.contains("status"));
  EXPECT_EQ(r["size_bytes"], 3);
  EXPECT_EQ(r["source"]["added_by"], "generate_music");
  EXPECT_EQ(r["source"]["lyrics"], "la");
  EXPECT_EQ(readFile(dir + "/" + p.path), "ID3");

  // An undecodable generated image is refused and its row stays generating until failed.
  const std::string img = newPendingMediaId();
  run(registerPendingClip(store(), img, "poster.png", MediaKind::Image));
  Bytes huge = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0,    13,
                'I',  'H', 'D', 'R', 0,    0,    0x1A, 0xD0, 0, 0, 0xA3, 0x1A};
  EXPECT_EQ(h.errorOf(h.start(finalizePendingClip(store(), img, huge)))
                .rfind("generated image can't be used as media: ", 0),
            0u);
  EXPECT_EQ(row(img)["status"], "generating");
  run(failPendingClip(store(), img, "provider refused"));
  EXPECT_EQ(row(img)["status"], "failed");
  EXPECT_EQ(row(img)["error"], "provider refused");
  EXPECT_EQ(h.errorOf(h.start(finalizePendingClip(store(), "media_gen_nope", Bytes{1}))),
            "no pending media media_gen_nope");

  // Bytes that landed while the project was closed are completed by reconcile.
  const std::string late = newPendingMediaId();
  const PendingRow lp = run(registerPendingClip(store(), late, "clip.mp4", MediaKind::Video));
  EXPECT_TRUE(run(reconcilePendingMedia(store())).empty());
  writeFile(dir + "/" + lp.path, "video bytes");
  EXPECT_EQ(run(reconcilePendingMedia(store())), std::vector<std::string>{late});
  EXPECT_FALSE(row(late).contains("status"));
}

}  // namespace
}  // namespace rk::import
