// Streaming hash-while-copy and downloads spooled to disk against a loopback server of the test.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "api/errors.h"
#include "loopback_http.h"
#include "media/download.h"
#include "media/hash_copy.h"
#include "media_files.h"

namespace rk::media {
namespace {

using rk::testing::LoopbackHttp;
using rk::testing::readFile;
using rk::testing::ScratchDir;
using rk::testing::writeFile;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

TEST(HashCopy, CopiesExactlyTheBytesItHashes) {
  ScratchDir dir;
  // Past several 4 MiB buffers and not a multiple of them.
  const std::string bytes = pattern(9 * 1024 * 1024 + 123);
  writeFile(dir / "src.bin", bytes);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  CopyOptions options;
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    reports.push_back({done, total});
  };
  const HashedFile h = copyHashing(dir / "src.bin", dir / "dst.bin", options);
  EXPECT_EQ(readFile(dir / "dst.bin"), bytes);
  EXPECT_EQ(h.sha256, sha256Hex(bytes));
  EXPECT_EQ(h.id12, h.sha256.substr(0, 12));
  EXPECT_EQ(h.size, bytes.size());
  EXPECT_EQ(h.head.size(), HEAD_BYTES);
  EXPECT_EQ(std::string(h.head.begin(), h.head.end()), bytes.substr(0, HEAD_BYTES));
  // One report at the first 8 MiB step, none at the end.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].second, bytes.size());

  // Identical bytes elsewhere: the same identifier.
  writeFile(dir / "twin.bin", bytes);
  EXPECT_EQ(copyHashing(dir / "twin.bin", dir / "dst2.bin").id12, h.id12);
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Past the window of writes handed to the disk ahead of the final flush, where the copy starts
// waiting for the oldest of them.
TEST(HashCopy, CopiesPastTheWritebackWindow) {
  ScratchDir dir;
  const std::string bytes = pattern(160 * 1024 * 1024 + 5);
  writeFile(dir / "src.bin", bytes);
  const HashedFile h = copyHashing(dir / "src.bin", dir / "dst.bin");
  EXPECT_EQ(h.size, bytes.size());
  EXPECT_EQ(h.sha256, sha256Hex(bytes));
  EXPECT_TRUE(readFile(dir / "dst.bin") == bytes);
}

TEST(HashCopy, FailuresLeaveNoDestination) {
  ScratchDir dir;
  writeFile(dir / "src.bin", pattern(100));
  writeFile(dir / "taken.bin", "x");
  // An existing destination is never overwritten.
  EXPECT_THROW(copyHashing(dir / "src.bin", dir / "taken.bin"), FsError);
  EXPECT_EQ(readFile(dir / "taken.bin"), "x");
  EXPECT_THROW(copyHashing(dir / "missing.bin", dir / "out.bin"), FsError);
  EXPECT_THROW(copyHashing(dir.path.string(), dir / "out.bin"), FsError);  // a folder
  EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
  AbortSignal stop;
  stop.abort();
  CopyOptions options;
  options.signal = &stop;
  EXPECT_THROW(copyHashing(dir / "src.bin", dir / "out.bin", options), TransferStoppedError);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
}

// Caps the size of any file this process writes, as a full disk would part-way through a copy:
// writes past the cap fail with EFBIG instead of raising SIGXFSZ.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit cap = saved_;
    cap.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedHandler_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit saved_{};
  void (*savedHandler_)(int) = SIG_DFL;
};

// A write that fails after part of the file is down: the error reaches the caller and the half
// copy is gone, so nothing can later take it for the whole file.
TEST(HashCopy, AWriteFailingPartWayLeavesNoDestination) {
  ScratchDir dir;
  writeFile(dir / "src.bin", pattern(40 * 1024 * 1024 + 7));
  {
    FileSizeCap cap(6 * 1024 * 1024);
    EXPECT_THROW(copyHashing(dir / "src.bin", dir / "dst.bin"), FsError);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "dst.bin"));
}

TEST(HashCopy, WriterHashesChunksAndCleansUp) {
  ScratchDir dir;
  {
    HashingWriter w(dir / "spool");
    w.append("hello ");
    w.append("world");
    const HashedFile h = w.finish();
    EXPECT_EQ(h.sha256, sha256Hex("hello world"));
    EXPECT_EQ(readFile(dir / "spool"), "hello world");
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "spool"));
  {
    HashingWriter abandoned(dir / "half");
    abandoned.append("partial");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "half"));
}

struct DownloadTest : ::testing::Test {
  ScratchDir dir;
  LoopbackHttp server;
  std::string spool() { return dir / "spool"; }
};

TEST_F(DownloadTest, SpoolsAndHashesFollowingRedirects) {
  const std::string bytes = pattern(3 * 1024 * 1024 + 7);
  server.route("/media/clip%20one.mp4", LoopbackHttp::body(bytes, "video/mp4; charset=x"));
  server.route("/go", LoopbackHttp::redirect(server.url("/media/clip%20one.mp4")));
  const Download d = downloadToFile(server.url("/go"), spool());
  EXPECT_EQ(readFile(spool()), bytes);
  EXPECT_EQ(d.file.sha256, sha256Hex(bytes));
  EXPECT_EQ(d.file.size, bytes.size());
  EXPECT_EQ(d.urlName, "clip one.mp4");
  EXPECT_EQ(d.contentType, "video/mp4");
  EXPECT_EQ(lastUrlSegment("https://h/a/b.mov?x=1#y"), "b.mov");
}

TEST_F(DownloadTest, RefusalsRemoveTheSpool) {
  server.route("/missing", LoopbackHttp::status(404));
  server.route("/empty", LoopbackHttp::body(""));
  server.route("/huge", [](int fd) {
    LoopbackHttp::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 6000000000\r\n\r\n");
    LoopbackHttp::send(fd, std::string(65536, 'x'));
  });
  server.route("/endless", [](int fd) {
    // Declares nothing and keeps sending: the running count decides.
    LoopbackHttp::send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    const std::string chunk(64 * 1024, 'y');
    for (int i = 0; i < 64; ++i) {
      if (!LoopbackHttp::send(fd, chunk)) return;
    }
  });
  server.route("/to-file", LoopbackHttp::redirect("file:///etc/passwd"));
  const auto refusal = [&](const std::string& path, DownloadOptions options = {}) {
    try {
      downloadToFile(server.url(path), spool(), options);
    } catch (const DownloadRefused& e) {
      EXPECT_FALSE(std::filesystem::exists(spool())) << path;
      return std::string(e.what());
    }
    return std::string("no refusal");
  };
  EXPECT_EQ(refusal("/missing"), "download failed: HTTP 404");
  EXPECT_EQ(refusal("/empty"), "imported media was empty");
  EXPECT_EQ(refusal("/huge"),
            "that download is 6.0 GB; the limit is 5 GB. Download it yourself and import the "
            "file.");
  DownloadOptions small;
  small.limit = 1024 * 1024;
  EXPECT_EQ(refusal("/endless", small),
            "download stopped: the file is over the 5 GB limit. Download it yourself and import "
            "the file.");
  EXPECT_EQ(refusal("/to-file"),
            "the address redirected to a scheme other than http or https, so it was not followed");
}

TEST(DownloadAddress, OnlyHttpAndHttps) {
  EXPECT_EQ(checkDownloadAddress("HTTPS://example.com/a.mp4"), "https");
  EXPECT_EQ(checkDownloadAddress("http://127.0.0.1:8/x"), "http");
  const auto refused = [](const std::string& url) {
    try {
      checkDownloadAddress(url);
    } catch (const DownloadRefused& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(refused("file:///etc/passwd"),
            "only http and https addresses can be imported (got 'file:')");
  EXPECT_EQ(refused("ftp://host/a.mp4"),
            "only http and https addresses can be imported (got 'ftp:')");
  EXPECT_EQ(refused("/home/me/a.mp4"), "'/home/me/a.mp4' is not an http or https address");
  EXPECT_EQ(refused("http:relative"), "'http:relative' is not an http or https address");
}

}  // namespace
}  // namespace rk::media
