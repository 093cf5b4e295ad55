// The scrubs of what leaves per megabyte against a baseline measured in the same run (a copy of the
// same bytes with a count of their slashes, what any scan of the text costs at least): the paths
// rule alone (the authored side in a tool's result) and the machine's text (tag blocks, the home
// folder, paths, the account's names). Prints the median of several runs for each text and the
// ratios.
//
//   rk_scrub_bench [--runs N] [--mib N]
//
// Texts: mixed prose, paths in every wrapper and web addresses on many lines; one line of words
// after a folder's path that ends in a slashed word (the shape a scan that looks ahead at every
// blank took quadratic time on); one long line of paths and slashes with no blank at all; one
// line of wrappers that never close; broken UTF-8 with emoji and accents around paths; an
// ffmpeg dump of tagged inputs; and words that are the account's names, alone and joined.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "agent/path_scrub.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string repeatTo(std::size_t bytes, const std::vector<std::string>& pieces) {
  std::string out;
  for (std::size_t k = 0; out.size() < bytes; ++k) out += pieces[k % pieces.size()];
  return out;
}

std::string mixedText(std::size_t bytes) {
  return repeatTo(bytes,
                  {
                      "Follow /r/kites \u2014 1/2 price today, and/or 16/9 w/o sound.\n",
                      "Could not open `/home/Alice Smith/Client Work/cut 2.mp4`: gone.\n",
                      "Input #0, mov, from '/home/ann/Wedding, June 2024/clip.mp4':\n",
                      "\u201cC:\\Users\\Alice Smith\\Videos\\b.mov\u201d \u2192 ~/Clips/c.mp4 ",
                      "Shop at kites.com/home/sale or https://example.com/a/b?x=1 now. ",
                      "{/media/Jos\u00e9 N\u00fa\u00f1ez/USB STICK/\u2026/voice over.m4a} ",
                      "Folder /home/ann/Projects has no audio/video files; 12/16/2026\n",
                      "\u00abpath:D:/Footage/ann/a b.mov\u00bb and \\\\nas\\Team\\x.mov\n",
                  });
}

std::string longFolderLine(std::size_t bytes) {
  std::string out = "/home/ann/Notes ";
  while (out.size() + 6 < bytes) out += "word ";
  return out + "end/x";
}

std::string slashRun(std::size_t bytes) {
  return repeatTo(bytes, {"/home/a/b,", "(/tmp/x)", "~/c/", "-/usr/", "a/b/c/", "\\\\n\\"});
}

// Short quotes and brackets, closed at once, some holding a file's name, and no list's ", " far
// and wide.
std::string quotedWords(std::size_t bytes) {
  return repeatTo(bytes, {"(a)", "'b.mp4' ", "\u00abc\u00bb", "[d.png; e f.mov]", "(will)"});
}

// Wrappers opened and never closed, each before a path whose folders hold a clause's comma.
std::string openWrappers(std::size_t bytes) {
  return repeatTo(bytes, {"`/home/a/B, c ", "'~/d/E; f ", "(/tmp/g/H: i ", "\u201c/srv/j/K, l "});
}

// Broken UTF-8, emoji with their selectors and accents written apart, around paths.
std::string brokenText(std::size_t bytes) {
  return repeatTo(bytes, {"\xff/home/a/\xe2\x80", "\u27a1\ufe0f/tmp/b/c d/", "e\u0301/home/x/",
                          "\xc3/mnt/\x80\x80y.mp4 "});
}

// What ffmpeg says of a tagged phone take it could not encode, over and over.
std::string tagDump(std::size_t bytes) {
  return repeatTo(bytes, {"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'media_0123':\n",
                          "  Metadata:\n    title           : Boda en casa de Rosa Ibarra\n",
                          "    location        : -12.0464-077.0428/\n",
                          "  Duration: 00:00:03.00, start: 0.000000, bitrate: 337 kb/s\n",
                          "  Chapters:\n    Chapter #0:0: start 0.000000, end 1.000000\n",
                          "      Metadata:\n        title           : Votos\n",
                          "  Stream #0:0[0x1](und): Video: h264, 160x120, 10 fps\n",
                          "[vost#0:0 @ 0x55] Unknown encoder 'nosuchcodec'\n"});
}

// The account's names as words, joined into longer ones and in paths under the home folder.
std::string namedText(std::size_t bytes) {
  return repeatTo(bytes, {"Will it work, Rose? ", "will_final.mp4 and max_frames ",
                          "/home/june/Videos/june rose.mp4: Permission denied\n",
                          "owner will (Rose Ibarra) ", "li-ion <li>item</li> "});
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::size_t mib = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::stoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--mib")) mib = std::max(1, std::stoi(argv[i + 1]));
  }
  const std::size_t bytes = mib << 20;
  struct Text {
    const char* name;
    std::string text;
  };
  const std::vector<Text> texts = {{"mixed lines", mixedText(bytes)},
                                   {"one line after a folder", longFolderLine(bytes)},
                                   {"slashes without blanks", slashRun(bytes)},
                                   {"wrappers never closed", openWrappers(bytes)},
                                   {"quotes closed at once", quotedWords(bytes)},
                                   {"broken text and marks", brokenText(bytes)},
                                   {"ffmpeg tag dumps", tagDump(bytes)},
                                   {"the account's names", namedText(bytes)}};
  const rk::agent::PrivateStrings known =
      rk::agent::privateStringsFrom({"/home/june"}, {"will", "Rose Ibarra", "li"});
  std::size_t sink = 0;
  auto timeOf = [&](const std::function<std::size_t()>& work) {
    std::vector<double> seconds;
    for (int r = 0; r < runs; ++r) {
      const auto start = Clock::now();
      sink += work();
      seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return median(seconds);
  };
  std::printf("%-26s %6s %12s %12s %12s %8s %8s\n", "text", "MiB", "paths s/MiB", "machine s/MiB",
              "scan s/MiB", "paths x", "machine x");
  for (const auto& [name, text] : texts) {
    const double megabytes = static_cast<double>(text.size()) / (1 << 20);
    const double baseline = timeOf([&text] {
      std::string copy = text;
      return static_cast<std::size_t>(std::count(copy.begin(), copy.end(), '/'));
    });
    const double paths = timeOf([&] { return rk::agent::scrubPathsInText(text, known).size(); });
    const double machine = timeOf([&] { return rk::agent::scrubMachineText(text, known).size(); });
    std::printf("%-26s %6.2f %12.5f %12.5f %12.5f %8.1f %8.1f\n", name, megabytes,
                paths / megabytes, machine / megabytes, baseline / megabytes, paths / baseline,
                machine / baseline);
  }
  return sink == 0 ? 1 : 0;
}
