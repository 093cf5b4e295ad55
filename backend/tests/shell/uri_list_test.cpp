/*
 * Checks that a URI list turns into local paths, an extension into a glob pattern, and a default
 * path into a folder and a name. The tests use fixed inputs and share no state. Unusable input is
 * expected to give an empty result or be skipped.
 */
#include "shell/uri_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/file_dialog.h"

namespace rk::host {
namespace {

using Paths = std::vector<std::string>;

TEST(UriList, DecodesLocalFileUris) {
  struct Case {
    const char* list;
    Paths paths;
  };
  const Case cases[] = {
      {"file:///home/me/clip.mp4\r\n", {"/home/me/clip.mp4"}},
      // Several files, CR LF or bare LF, comments and blank lines skipped.
      {"# from the file manager\r\nfile:///a.mp4\r\n\r\nfile:///b%20c.mov\n",
       {"/a.mp4", "/b c.mov"}},
      // Percent escapes, UTF-8 bytes included, in either case of hex digit.
      {"file:///tmp/Caf%C3%A9%2523.wav", {"/tmp/Caf\xC3\xA9%23.wav"}},
      {"file:///x/%e2%82%ac.png", {"/x/\xE2\x82\xAC.png"}},
      {"FILE://localhost/srv/v.mkv", {"/srv/v.mkv"}},
      {"file:/short/form.mp3", {"/short/form.mp3"}},
      // A query or fragment is not part of the name.
      {"file:///a/b.mp4#t=3", {"/a/b.mp4"}},
  };
  // Escapes are decoded once: in "%2523" the "%25" becomes "%" and "23" stays, giving "%23".
  for (const Case& c : cases) EXPECT_EQ(pathsFromUriList(c.list), c.paths) << c.list;
}

TEST(UriList, LeavesOutEverythingThatIsNotALocalFile) {
  // "localhostile" shows that the host must match whole, not by prefix. The good line comes last,
  // so a bad line may drop only itself.
  const char* list =
      "https://example.com/video.mp4\r\n"
      "file://otherhost/share/x.mp4\r\n"
      "file://localhostile/x.mp4\r\n"
      "file:relative/x.mp4\r\n"
      "file:///broken%2\r\n"
      "file:///bad%zzescape\r\n"
      "file:///nul%00byte\r\n"
      "smb://server/x.mp4\r\n"
      "/plain/path.mp4\r\n"
      "file:///kept.mp4\r\n";
  EXPECT_EQ(pathsFromUriList(list), Paths{"/kept.mp4"});
  EXPECT_TRUE(pathsFromUriList("").empty());
}

TEST(FileDialogFilter, MatchesTheExtensionInAnyCaseAndNothingElse) {
  // A letter becomes a bracket pair of both cases; a digit has no case and stays bare.
  EXPECT_EQ(extensionPattern("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(extensionPattern("M4A"), "*.[mM]4[aA]");
  EXPECT_EQ(extensionPattern("tar-gz_1"), "*.[tT][aA][rR]-[gG][zZ]_1");
  // One unsuitable character voids the whole pattern, so "mp4]" gives "" and not a pattern for
  // "mp4".
  for (const char* unsafe : {"", "*", "mp4]", "a?b", "[x]", "a/b", "mp 4"})
    EXPECT_EQ(extensionPattern(unsafe), "") << unsafe;
}

TEST(FileDialogStart, ASaveChooserStartsInTheDefaultsFolderWithItsName) {
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases = {
      {"/home/ann/Downloads/Holiday.mp4", {"/home/ann/Downloads", "Holiday.mp4"}},
      {"Holiday.reelkite.zip", {"", "Holiday.reelkite.zip"}},
      {"/Holiday.mp4", {"/", "Holiday.mp4"}},
      {"/home/ann/Videos/", {"/home/ann/Videos", ""}},
  };
  // The last slash divides folder from name, and the root keeps its slash: "/Holiday.mp4" gives
  // "/", while an empty folder means none was given.
  for (const auto& [given, expected] : cases) {
    const SaveStart start = splitDefaultPath(given);
    EXPECT_EQ(start.folder, expected.first) << given;
    EXPECT_EQ(start.name, expected.second) << given;
  }
}

}  // namespace
}  // namespace rk::host
