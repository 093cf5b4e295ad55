// Texts and what the path scrub makes of them, shared by every place the scrub serves: the tool
// results the model reads, the conversation stored on disk and the problem report.
#pragma once
#include <string>
#include <vector>

namespace rk::testing {

struct ScrubCase {
  std::string in;
  std::string want;
};

inline const std::vector<ScrubCase>& scrubCases() {
  static const std::vector<ScrubCase> cases = {
      // Ordinary text: no real absolute location in it, so it comes through untouched.
      {"Follow /r/kites \u2014 1/2 price today", "Follow /r/kites \u2014 1/2 price today"},
      {"Price: $5 /each (2/pack)", "Price: $5 /each (2/pack)"},
      {"The sign reads /r/videos and then 1/2 off", "The sign reads /r/videos and then 1/2 off"},
      {"Visit /en/docs/start for the guide", "Visit /en/docs/start for the guide"},
      {"ratio 16/9 and/or 4/3, 10 / 20", "ratio 16/9 and/or 4/3, 10 / 20"},
      {"shot w/o sound on 12/16/2026, 3/4 done", "shot w/o sound on 12/16/2026, 3/4 done"},
      {"https://example.com/home/kites and www.example.com/tmp/page",
       "https://example.com/home/kites and www.example.com/tmp/page"},
      {"https://example.com/videos/watch?v=1 and library/media_0123",
       "https://example.com/videos/watch?v=1 and library/media_0123"},
      {"scale=iw/2:-2 and/or 1/2", "scale=iw/2:-2 and/or 1/2"},
      {"see /home or /tmp for details", "see /home or /tmp for details"},
      // Paths: each becomes its base name, whatever blanks and quotes its folders hold.
      {"/Users/alice/Client Work/cut 2.mp4", "cut 2.mp4"},
      {"'/Users/alice/Client Work/cut 2.mp4' is missing", "'cut 2.mp4' is missing"},
      {"/Users/alice/A B/one.mp4 /Users/alice/C D/two.mp4", "one.mp4 two.mp4"},
      {"/home/a/x.mp4 and /Users/alice/Client Work/b.mp4", "x.mp4 and b.mp4"},
      {"C:\\Users\\Alice Smith\\Videos\\clip one.mp4 failed", "clip one.mp4 failed"},
      {"\\\\server\\share\\Alice Smith\\a.mp4 gone", "a.mp4 gone"},
      {"~/Client Work/a.mp4", "a.mp4"},
      {"file:///Users/alice/Client Work/a.mp4", "file://a.mp4"},
      {"open file:///r/kites/My Clips/a.mp4 now", "open file://a.mp4 now"},
      {"'/Users/bob/Bob's Files/a.mp4' missing", "'a.mp4' missing"},
      {"/srv/media/Show Name/ep 1.mp4, /srv/media/Show Name/ep 2.mp4", "ep 1.mp4, ep 2.mp4"},
      {"open /Users/alice/x y.mp4 from https://example.com/a/b c",
       "open x y.mp4 from https://example.com/a/b c"},
      {"/home/a/My Mom's Old Videos/b.mp4", "b.mp4"},
      {"/home/a/Videos (2020)/b.mp4", "b.mp4"},
      {"copied '/home/A B/x.png' to \"/tmp/C D/y.png\"", "copied 'x.png' to \"y.png\""},
      {"Input #0, mov, from '/media/ann/USB STICK/clip one.mp4':\n  Duration: 00:00:03",
       "Input #0, mov, from 'clip one.mp4':\n  Duration: 00:00:03"},
      {"path=/mnt/c/Users/ann/a.mp4, ok", "path=a.mp4, ok"},
      {"/Users/Alice Smith/Movies/a.mov", "a.mov"},
      {"C:\\Users\\Alice Smith\\Videos\\a b.mp4: cannot open", "a b.mp4: cannot open"},
      {"\\\\nas\\Team Share\\cut.mov", "cut.mov"},
      {"copied /home/Alice Smith/x.png to /tmp/Client Work/y.png", "copied x.png to y.png"},
      {"no file or directory at '/home/Alice Smith/Client Work/missing file.png'",
       "no file or directory at 'missing file.png'"},
      {"a / b", "a / b"},
      {"see file:///srv/ann/x.mov", "see file://x.mov"},
      {"~/Videos/a.mp4", "a.mp4"},
      {"/home/ann/My Videos/a.mp4", "a.mp4"},
      {"https://example.com/a/b.png and library/ab12.mp4",
       "https://example.com/a/b.png and library/ab12.mp4"},
      {"<img src=\"/srv/Alice Smith/x.png\"> and ~/Bob Jones/y.png",
       "<img src=\"x.png\"> and y.png"},
      {"first /home/Alice Smith/a.png\nthen (/mnt/Team Share/b.png)", "first a.png\nthen (b.png)"},
      // Folders at the top of the machine the scrub runs on (a Linux one in these tests).
      {"/run/media/ann/USB STICK/clip one.mp4", "clip one.mp4"},
      {"linked from /run/media/ann/USB/clip.mp4 today", "linked from clip.mp4 today"},
      {"/usr/share/pixmaps/debian-logo.png", "debian-logo.png"},
      {"https://example.com/?file=/home/ann/a.mp4", "https://example.com/?file=a.mp4"},
      // A path, then more slashes later on its line: the path keeps its file name and the rest
      // stays as written.
      {"/Users/alice/Client Work/cut.mp4 is missing and/or broken",
       "cut.mp4 is missing and/or broken"},
      {"Path: /Users/alice/Client Work/a.mp4 (1920/1080)", "Path: a.mp4 (1920/1080)"},
      {"copied to /Users/alice/A B/x.mp4; www.example.com/page",
       "copied to x.mp4; www.example.com/page"},
      {"/Users/alice/Client Work is missing and/or gone", "Client Work is missing and/or gone"},
      {"/home/ann/Raw/take 3 of 12/16/2026", "take 3 of 12/16/2026"},
  };
  return cases;
}

}  // namespace rk::testing
