// Importing a file by copy (one pass that copies it into a project's library while hashing it,
// then the catalog row) against `cp` of the same file, in the same run: prints each one's median
// over alternating passes, their ratios and the import's peak resident memory (goal: under
// 64 MiB), measured in a child process that does nothing but the import. The import flushes its
// copy, so its goal is against `cp` + `sync`: at most 1.2 times.
//
//   rk_import_bench [--size-mib N] [--runs N] [--dir PATH]
//
// A WAV file of N MiB (default 2048) of pseudo-random samples is made in the temporary folder (or
// --dir) and removed at the end, with every copy. Both sides read it from the page cache after a
// warm-up pass. The import flushes its copy to the disk before it records it (a crash never leaves
// a half-copied file behind a row); cp does not, so "cp + sync" is printed beside it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lib/local_fs.h"
#include "lib/process.h"
#include "project/clock.h"
#include "project/runtime.h"
#include "system/host_fs.h"
#include "tools/import/doors.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A real media file of the asked size: a PCM WAV header (stereo, 48 kHz, 16-bit) and
// pseudo-random samples, so ffprobe reads a valid header instead of scanning noise for a format.
void makeFile(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  const auto le = [&out](std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  const std::uint64_t data = bytes - 44;
  out.write("RIFF", 4);
  le(36 + data, 4);
  out.write("WAVEfmt ", 8);
  le(16, 4);
  le(1, 2);              // PCM
  le(2, 2);              // channels
  le(48000, 4);          // sample rate
  le(48000 * 2 * 2, 4);  // bytes per second
  le(4, 2);              // block align
  le(16, 2);             // bits per sample
  out.write("data", 4);
  le(data, 4);
  std::mt19937_64 rng(42);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::uint64_t written = 0; written < data; written += sizeof(std::uint64_t) * block.size()) {
    for (auto& w : block) w = rng();
    const auto n = std::min<std::uint64_t>(data - written, sizeof(std::uint64_t) * block.size());
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
  }
}

void syncAll() {
  ::sync();
}

// The child's side: a fresh project folder, the import door in copy mode, nothing else.
int importOnce(const std::string& file, const std::string& projectDir) {
  fs::create_directories(projectDir + "/internals");
  rk::asio::io_context ctx;
  rk::project::ProjectRuntime runtime;
  runtime.editor = ctx.get_executor();
  rk::project::AsioClock clock(ctx.get_executor());
  runtime.clock = &clock;
  runtime.report = [](const std::string& scope, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", scope.c_str(), message.c_str());
  };
  rk::project::installProjectRuntime(runtime);
  rk::ProjectStoreAccess store(projectDir, std::make_shared<rk::HostFs>());
  int status = 1;
  rk::asio::co_spawn(
      ctx,
      [&]() -> rk::Task<void> {
        auto run = rk::import::importPaths(store, {file}, rk::import::ImportMode::Copy);
        const auto report = co_await std::move(run);
        if (report.imported.size() == 1) {
          status = 0;
        } else {
          std::fprintf(stderr, "import failed: %s\n", report.notice.value_or("?").c_str());
        }
      },
      rk::asio::detached);
  ctx.run();
  return status;
}

struct ChildRun {
  double seconds = 0;
  long maxRssKiB = 0;
  bool ok = false;
};

ChildRun importInChild(const std::string& file, const std::string& projectDir) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(importOnce(file, projectDir));
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  ChildRun r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.maxRssKiB = usage.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

double cpOnce(const std::string& file, const std::string& dest, bool withSync) {
  const auto start = Clock::now();
  rk::runProcess({.program = "cp", .args = {"--", file, dest}, .searchPath = true});
  if (withSync) rk::runProcess({.program = "sync", .args = {"--", dest}, .searchPath = true});
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t sizeMiB = 2048;
  int runs = 3;
  fs::path base = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--size-mib")) sizeMiB = std::stoull(argv[i + 1]);
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::stoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--dir")) base = argv[i + 1];
  }
  const fs::path work = base / ("rk-import-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const std::string file = (work / "source.wav").string();
  std::fprintf(stderr, "making %llu MiB test file %s\n", static_cast<unsigned long long>(sizeMiB),
               file.c_str());
  makeFile(file, sizeMiB << 20);
  syncAll();

  int round = 0;
  const auto project = [&] { return (work / ("project-" + std::to_string(round++))).string(); };
  const auto copyPath = (work / "copy.wav").string();
  const auto clean = [&](const std::string& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(copyPath, ec);
    syncAll();
  };

  // Warm-up: both read the source from the page cache afterwards.
  {
    const auto dir = project();
    importInChild(file, dir);
    clean(dir);
    cpOnce(file, copyPath, false);
    clean("");
  }

  std::vector<double> importTimes, cpTimes, cpSyncTimes;
  long peakKiB = 0;
  bool ok = true;
  for (int i = 0; i < runs; ++i) {
    const auto dir = project();
    const ChildRun r = importInChild(file, dir);
    ok = ok && r.ok;
    importTimes.push_back(r.seconds);
    peakKiB = std::max(peakKiB, r.maxRssKiB);
    clean(dir);
    cpTimes.push_back(cpOnce(file, copyPath, false));
    clean("");
    cpSyncTimes.push_back(cpOnce(file, copyPath, true));
    clean("");
  }
  fs::remove_all(work);
  if (!ok) {
    std::fprintf(stderr, "an import failed\n");
    return 1;
  }

  const double mib = static_cast<double>(sizeMiB);
  const double imp = median(importTimes), cp = median(cpTimes), cps = median(cpSyncTimes);
  std::printf("file: %.0f MiB, %d alternating runs each, medians\n", mib, runs);
  std::printf("import by copy:  %.3f s  %.0f MiB/s\n", imp, mib / imp);
  std::printf("cp:              %.3f s  %.0f MiB/s\n", cp, mib / cp);
  std::printf("cp + sync:       %.3f s  %.0f MiB/s\n", cps, mib / cps);
  std::printf("ratio import/cp: %.2f\n", imp / cp);
  std::printf("ratio import/(cp + sync): %.2f (goal <= 1.20)\n", imp / cps);
  std::printf("import peak resident memory: %.1f MiB (goal < 64 MiB)\n", peakKiB / 1024.0);
  return 0;
}
