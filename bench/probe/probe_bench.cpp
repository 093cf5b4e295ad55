// Throughput of the streaming media probe against the system's sha256sum on the same file, in
// the same run: prints each one's median over several alternating passes and the ratio.
//
//   rk_probe_bench [--size-mib N] [--runs N] [--file PATH]
//
// Without --file a file of N MiB (default 1024) of pseudo-random bytes is made in the temporary
// folder and removed at the end. Both sides read it from the page cache after a warm-up pass.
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

#include "lib/process.h"
#include "native/native.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void makeFile(const std::filesystem::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 rng(42);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::uint64_t written = 0; written < bytes;
       written += sizeof(std::uint64_t) * block.size()) {
    for (auto& w : block) w = rng();
    const auto n = std::min<std::uint64_t>(bytes - written, sizeof(std::uint64_t) * block.size());
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t sizeMiB = 1024;
  int runs = 5;
  std::string file;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--size-mib")) sizeMiB = std::stoull(argv[i + 1]);
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::stoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--file")) file = argv[i + 1];
  }
  bool made = false;
  if (file.empty()) {
    file = (std::filesystem::temp_directory_path() /
            ("rk-probe-bench-" + std::to_string(::getpid()) + ".bin"))
               .string();
    std::fprintf(stderr, "making %llu MiB test file %s\n", static_cast<unsigned long long>(sizeMiB),
                 file.c_str());
    makeFile(file, sizeMiB << 20);
    made = true;
  }
  const auto bytes = std::filesystem::file_size(file);

  auto probeOnce = [&](std::string* id12) {
    const auto start = Clock::now();
    const rk::MediaProbe probe = rk::native::probe_media_file(file, 65536, {});
    if (id12) *id12 = probe.id12;
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  auto sumOnce = [&](std::string* id12) {
    const auto start = Clock::now();
    const rk::ProcessOutcome outcome =
        rk::runProcess({.program = "sha256sum", .args = {"--", file}, .searchPath = true});
    if (id12) *id12 = outcome.out.substr(0, 12);
    return std::chrono::duration<double>(Clock::now() - start).count();
  };

  std::string ours, theirs;
  probeOnce(&ours);  // warm-up: both read from the page cache afterwards
  sumOnce(&theirs);
  if (ours != theirs) {
    std::fprintf(stderr, "digest mismatch: probe %s, sha256sum %s\n", ours.c_str(), theirs.c_str());
    return 1;
  }
  std::vector<double> probeTimes, sumTimes;
  for (int i = 0; i < runs; ++i) {
    probeTimes.push_back(probeOnce(nullptr));
    sumTimes.push_back(sumOnce(nullptr));
  }
  if (made) std::filesystem::remove(file);

  const double mib = static_cast<double>(bytes) / (1 << 20);
  const double p = median(probeTimes), s = median(sumTimes);
  std::printf("file: %.0f MiB, %d alternating runs each, medians\n", mib, runs);
  std::printf("probe_media_file: %.3f s  %.0f MiB/s\n", p, mib / p);
  std::printf("sha256sum:        %.3f s  %.0f MiB/s\n", s, mib / s);
  std::printf("throughput ratio probe/sha256sum: %.2f\n", s / p);
  return 0;
}
