// Media made at test time with ffmpeg's lavfi sources, in a scratch folder per test, and a
// helper-program runner whose binaries/ folder points at the system's ffmpeg and ffprobe.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lib/process.h"
#include "system/sidecar_runner.h"

namespace rk::testing {

namespace fs = std::filesystem;

// The program's absolute path on PATH, or "" when it is not installed.
inline std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const auto end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

struct ScratchDir {
  fs::path path;
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = fs::temp_directory_path() / ("rk-media-" + std::to_string(::getpid()) + "-" +
                                        info->test_suite_name() + "-" + info->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// An install folder whose binaries/ links the system's helper programs.
struct SystemHelpers {
  fs::path dir;
  SystemHelpers() {
    dir = fs::temp_directory_path() / ("rk-media-bin-" + std::to_string(::getpid()));
    fs::create_directories(dir / "binaries");
    for (const char* name : {"ffmpeg", "ffprobe"}) {
      const auto link = dir / "binaries" / name;
      std::error_code ec;
      if (!fs::exists(link, ec)) {
        const std::string target = onPath(name);
        if (!target.empty()) fs::create_symlink(target, link, ec);
      }
    }
  }
  SidecarCommandRunner runner() const { return SidecarCommandRunner(dir); }
};

// Runs ffmpeg with the arguments after "-y -hide_banner -loglevel error"; fails the test when it
// does not succeed.
inline void ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> all = {"-y", "-hide_banner", "-loglevel", "error"};
  all.insert(all.end(), args.begin(), args.end());
  const auto out = runProcess(ProcessSpec{"ffmpeg", all, std::nullopt, true});
  ASSERT_EQ(out.exitCode, 0) << out.err;
}

// Video from testsrc at 30 fps, with a sine tone when withAudio.
inline void makeVideo(const std::string& path, double seconds, bool withAudio,
                      const std::string& size = "160x120") {
  std::vector<std::string> args = {
      "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=30:duration=" + std::to_string(seconds)};
  if (withAudio) {
    args.insert(args.end(),
                {"-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds)});
  }
  args.insert(args.end(), {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"});
  if (withAudio) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
  args.push_back(path);
  ffmpeg(args);
}

inline void makeAudio(const std::string& path, double seconds) {
  ffmpeg({"-f", "lavfi", "-i",
          "sine=frequency=220:sample_rate=44100:duration=" + std::to_string(seconds), path});
}

inline void makeImage(const std::string& path, const std::string& size = "64x48") {
  ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=" + size, "-frames:v", "1", path});
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under the folder, by its path relative to it, with its bytes: two equal answers
// mean the folder holds exactly the same files, byte for byte.
inline std::map<std::string, std::string> filesWithBytes(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) {
      out[fs::relative(it->path(), root).generic_string()] = readFile(it->path().string());
    }
  }
  return out;
}

}  // namespace rk::testing
