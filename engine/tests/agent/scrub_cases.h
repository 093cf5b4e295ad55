// Texts and what the path scrub makes of them, shared by every place the scrub serves: the tool
// results the model reads, the turn loop, the conversation stored on disk and the problem report.
// Three parts: fixed rows, paths generated from a seed (shape x wrapper x sentence, the expected
// text built from the parts), and prose that must come through untouched.
#pragma once
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace rk::testing {

struct ScrubCase {
  std::string in;
  std::string want;
  std::string what = {};  // how a generated row was made, to name the failing one
};

inline std::vector<ScrubCase> fixedScrubCases() {
  using namespace std::string_literals;
  return {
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
      {"C:\\Users\\Alice Smith\\Videos\\a b.mp4: cannot open", "a b.mp4: cannot open"},
      {"\\\\nas\\Team Share\\cut.mov", "cut.mov"},
      {"copied /home/Alice Smith/x.png to /tmp/Client Work/y.png", "copied x.png to y.png"},
      {"no file or directory at '/home/Alice Smith/Client Work/missing file.png'",
       "no file or directory at 'missing file.png'"},
      {"see file:///srv/ann/x.mov", "see file://x.mov"},
      {"file:///C:/Users/Al/a b.mp4 and file://nas/home/ann/c.mp4",
       "file://a b.mp4 and file://c.mp4"},
      {"<img src=\"/srv/Alice Smith/x.png\"> and ~/Bob Jones/y.png",
       "<img src=\"x.png\"> and y.png"},
      {"first /home/Alice Smith/a.png\nthen (/mnt/Team Share/b.png)", "first a.png\nthen (b.png)"},
      {"https://example.com/?file=/home/ann/a.mp4", "https://example.com/?file=a.mp4"},
      // A person's folder whose name holds small words ("da", "de la") is a name, not prose.
      {"/mnt/data/Jos\u00e9 da Silva/final cut.mp4", "final cut.mp4"},
      {"/mnt/data/Jos\u00e9 da Silva/Videos/\u5a5a\u793c final.mp4 \u5931\u8d25",
       "\u5a5a\u793c final.mp4 \u5931\u8d25"},
      {"Could not open /srv/Jean de la Fontaine/Client Work/cut 2.mp4 has no audio",
       "Could not open cut 2.mp4 has no audio"},
      {"key:~/Jos\u00e9 da Silva/Client Work/cut 2.mp4, then stop", "key:cut 2.mp4, then stop"},
      // A person's folder holds a comma before a capitalised name; prose's slashes after it stay.
      {"Error: /home/Ana, Mar\u00eda/Videos/a.mp4: Permission denied",
       "Error: a.mp4: Permission denied"},
      {"HOME=/Users/Jos\u00e9 da Silva and/or 1/2", "HOME=Jos\u00e9 da Silva and/or 1/2"},
      {"C:/Users/Jos\u00e9 da Silva \u6ca1\u6709 \u97f3\u9891/\u89c6\u9891 \u6587\u4ef6",
       "Jos\u00e9 da Silva \u6ca1\u6709 \u97f3\u9891/\u89c6\u9891 \u6587\u4ef6"},
      // A quote glued to a word of another script closes; between letters of one it is an
      // apostrophe.
      {"\u6253\u5f00'/srv/bob/\u5f20 \u4f1f/cut 2.mp4'\u5931\u8d25",
       "\u6253\u5f00'cut 2.mp4'\u5931\u8d25"},
      {"\u6253\u5f00\u2018/srv/bob/\u5f20 \u4f1f/Videos/\u5a5a\u793c final.mp4\u2019\u5931\u8d25",
       "\u6253\u5f00\u2018\u5a5a\u793c final.mp4\u2019\u5931\u8d25"},
      {"'/srv/a/b.mp4'\uc744 \ucc3e\uc744 \uc218 \uc5c6\uc74c",
       "'b.mp4'\uc744 \ucc3e\uc744 \uc218 \uc5c6\uc74c"},
      // A folder's path keeps its last name, without its closing separator.
      {"/Users/Alice Smith/ is empty", "Alice Smith is empty"},
      {"Saved in /home/ann/Exports/.", "Saved in Exports."},
      {"‘/home/Alice Smith/Client Work/’", "‘Client Work’"},
      // Folders at the top of the machine the scrub runs on (a Linux one in these tests).
      {"/run/media/ann/USB STICK/clip one.mp4", "clip one.mp4"},
      {"linked from /run/media/ann/USB/clip.mp4 today", "linked from clip.mp4 today"},
      {"/usr/share/pixmaps/debian-logo.png", "debian-logo.png"},
      // Wrapped by a code span, braces or typographic quotes, or after an arrow or a key: the
      // folders (the user's name among them) go too.
      {"Please add `/home/Alice Smith/Client Work/cut 2.mp4` and “C:\\Users\\Alice "
       "Smith\\Videos\\b.mov”",
       "Please add `cut 2.mp4` and “b.mov”"},
      {"I couldn't find `/home/Alice Smith/Client Work/cut 2.mp4`. Is it “/home/Alice "
       "Smith/Client Work/cut 2.mp4” or /home/Alice Smith/Client Work/cut 3.mp4?",
       "I couldn't find `cut 2.mp4`. Is it “cut 2.mp4” or cut 3.mp4?"},
      {"“/home/Alice Smith/Client Work/cut 2.mp4” is missing", "“cut 2.mp4” is missing"},
      {"‘/Users/Alice Smith/Movies/a b.mov’", "‘a b.mov’"},
      {"«/home/Alice Smith/Vidéos/a.mp4»", "«a.mp4»"},
      {"« /home/Alice Smith/Vidéos/a.mp4 »", "« a.mp4 »"},
      {"{/media/Alice Smith/USB STICK/…/voice over.m4a}", "{voice over.m4a}"},
      {"`/run/media/José Núñez/Raw footage/day 1/a.png`", "`a.png`"},
      {"`~/Drone shots 4K/final_v2 (1).mov`", "`final_v2 (1).mov`"},
      {"{~/a/voice over.m4a}", "{voice over.m4a}"},
      {"path:D:/Footage/ann/…/voice over.m4a", "path:voice over.m4a"},
      // After a key's colon a path opens even while another is being read, its wrapper never
      // closed; only a drive's colon ("file:///C:/") stays inside the path.
      {"'/home/ann/Work failed, see log:/home/Alice Smith/log.txt",
       "'Work failed, see log:log.txt"},
      {"(/home/ann/Clips, backup:D:/Users/Bob Jones/a.mp4 and more",
       "(Clips, backup:a.mp4 and more"},
      {"PATH=/usr/bin:/home/ann/bin", "PATH=bin:bin"},
      {"→/home/Alice Smith/a.mp4 ⇒ ~/Clips/b.mp4 -> C:\\Users\\Al\\c.mp4",
       "→a.mp4 ⇒ b.mp4 -> c.mp4"},
      // An emoji's presentation selector belongs to the character before it: after an emoji a
      // path opens. So it does after a word holding a letter beyond ASCII, written either way
      // (no host name is one), where after an ASCII word it does not ("kites.com/home/sale").
      {"➡️/home/Alice Smith/Client Work/cut 2.mp4 ✔️/tmp/x/b.mov",
       "➡️cut 2.mp4 ✔️b.mov"},
      {"Café/home/ann/x.mp4 Cafe\u0301/home/ann/x.mp4", "Caféx.mp4 Cafe\u0301x.mp4"},
      // A text may hold NUL, which neither opens nor closes a wrapper.
      {"'/home/ann/x\0y/Secret Name/a b' and more"s, "'a b' and more"},
      {"(/home/ann/a\0b/Secret Name/c d) and more"s, "(c d) and more"},
      // Inside a wrapper, a folder's comma, colon or semicolon is the folder's.
      {"Input #0, mov, from '/home/ann/Wedding, June 2024/clip.mp4':",
       "Input #0, mov, from 'clip.mp4':"},
      {"`/Users/Smith; Alice/Take: one/a.mov` failed", "`a.mov` failed"},
      // So inside the text's own bounds: a path that is the whole text, or begins a line, runs
      // to the file's name that ends it (a catalog's path, a tool's "<path>: <error>" line), and an
      // unclosed wrapper ends at a file's name at the end of the text.
      {"/home/ann/Wedding, June 2024/Vidéos d'été/Raw «1»/cut 2.mp4", "cut 2.mp4"},
      {"moov atom not found\n/home/ann/Wedding; June 2024/clip.mp4: Invalid data found",
       "moov atom not found\nclip.mp4: Invalid data found"},
      {"'/home/ann/Wedding, June 2024/cut 2.mp4", "'cut 2.mp4"},
      {"/home/ann/Wedding, June 2024/", "Wedding, June 2024"},
      // A path, then more slashes later on its line: the path keeps its file name and the rest
      // stays as written.
      {"/Users/alice/Client Work/cut.mp4 is missing and/or broken",
       "cut.mp4 is missing and/or broken"},
      {"Path: /Users/alice/Client Work/a.mp4 (1920/1080)", "Path: a.mp4 (1920/1080)"},
      {"copied to /Users/alice/A B/x.mp4; www.example.com/page",
       "copied to x.mp4; www.example.com/page"},
      {"/Users/alice/Client Work is missing and/or gone", "Client Work is missing and/or gone"},
      {"/home/ann/Raw/take 3 of 12/16/2026", "take 3 of 12/16/2026"},
      // Prose holds no backslashes: a later word that does belongs to a path written with them.
      {"C:\\Users\\alice smith\\Videos", "Videos"},
      {"Saved in \\\\nas\\alice smith\\team share\\raw, then", "Saved in raw, then"},
      {"C:\\Users\\ann\\Videos has audio/video files", "Videos has audio/video files"},
      {"Could not open D:\\Footage, 2024\\Alice Smith\\a.mp4 today", "Could not open a.mp4 today"},
      {"Saved in C:\\Users\\ann\\Videos, then opened D:\\x\\y.mp4",
       "Saved in Videos, then opened y.mp4"},
      {"Folder /home/ann/Projects has no audio/video files",
       "Folder Projects has no audio/video files"},
      {"Folder /home/ann/Projects has no in/out points (see left/right)",
       "Folder Projects has no in/out points (see left/right)"},
      // Glued to a word of another script, or to digits alone, a path opens: no host is written
      // so. A share's or a drive's backslashes open one after any letter.
      {"打开/home/张伟/视频/婚礼.mp4失败", "打开婚礼.mp4失败"},
      {"ファイル/home/Alice Smith/Client Work/cut 2.mp4が見つかりません",
       "ファイルcut 2.mp4が見つかりません"},
      {"ไม่พบไฟล์/home/somchai/วิดีโอ/a.mp4", "ไม่พบไฟล์a.mp4"},
      {"파일/home/김 민준/동영상/a.mp4을 찾을 수 없음", "파일a.mp4을 찾을 수 없음"},
      {"файл/home/ann/a.mp4 не найден, tệp/home/ann/a b.mp4", "файлa.mp4 не найден, tệpa b.mp4"},
      {"2/home/ann/x.mp4 1️⃣/home/Alice Smith/x.mp4 _/home/ann/y.mp4_",
       "2x.mp4 1️⃣x.mp4 _y.mp4_"},
      {"打开C:\\Users\\张 伟\\Videos\\cut.mp4失败", "打开cut.mp4失败"},
      {"ไม่พบไฟล์\\\\nas\\somchai\\cut.mp4", "ไม่พบไฟล์cut.mp4"},
      {"localhost:8080/home/index and v1.2/tmp/x", "localhost:8080/home/index and v1.2/tmp/x"},
      // Separators written as JSON writes them, or full-width; full-width and CJK brackets wrap.
      {"{\"path\":\"\\/home\\/Alice Smith\\/Client Work\\/cut 2.mp4\"}",
       "{\"path\":\"cut 2.mp4\"}"},
      {"{\"path\": \"\\\\\\\\nas\\\\zoeq\\\\cut.mp4\", \"d\": \"C:\\\\Users\\\\ann\\\\a.mp4\"}",
       "{\"path\": \"cut.mp4\", \"d\": \"a.mp4\"}"},
      {"打开／home／张伟／视频／婚礼 final.mp4，音频／视频", "打开婚礼 final.mp4，音频／视频"},
      {"（/home/张伟/视频/婚礼 final.mp4）【/home/a b/c d.mp4】《/home/ann/Projects》",
       "（婚礼 final.mp4）【c d.mp4】《Projects》"},
      // Addresses of files on a share, and another account's home.
      {"smb://nas/zoeq/a.mp4, sftp://zoeq@nas/home/zoeq/b.mp4 and ~zoeq/Videos/c.mp4",
       "smb://a.mp4, sftp://b.mp4 and c.mp4"},
      // The folder after home, Users or media is named after a person, whatever its words.
      {"Saved in /home/José da Silva/Videos", "Saved in Videos"},
      {"Saved in /Users/Jean de la Fontaine/Movies today", "Saved in Movies today"},
      {"Export folder C:/Users/张 伟/Videos is full", "Export folder Videos is full"},
      {"/home/김 민준/동영상: Is a directory", "동영상: Is a directory"},
      {"/home/ann and /home/bob/x.mp4", "ann and x.mp4"},
      // A folder of words that are not prose's reaches a path where nothing can follow it; prose's
      // words and slashes after a folder's path stay, at a line's start too.
      {"/media/zoeq/张伟 disk/Videos", "Videos"},
      {"/home/zoeq/Projects/张伟 婚礼/Exports: Permission denied", "Exports: Permission denied"},
      {"Folder /home/ann/Projects 没有 音频/视频 文件", "Folder Projects 没有 音频/视频 文件"},
      {"Folder /home/ann/Projects 没有 音频/视频", "Folder Projects 没有 音频/视频"},
      {"/home/ann/Projects has audio/video in final.mp4 today",
       "Projects has audio/video in final.mp4 today"},
      {"/home/ann/Projects \u4e2d a/b \u7684 c.mp4\u5417",
       "Projects \u4e2d a/b \u7684 c.mp4\u5417"},
      {"- /home/ann/Projects 没有 音频/视频 in final.mp4 today",
       "- Projects 没有 音频/视频 in final.mp4 today"},
      {"/tmp/render failed at 50/100 frames (out.mp4)", "render failed at 50/100 frames (out.mp4)"},
      {"Moved /home/ann/Projects to 12/16/2026 in final.mp4 today",
       "Moved Projects to 12/16/2026 in final.mp4 today"},
      {"see /home/ann/Projects via kites.com/help/a.html today",
       "see Projects via kites.com/help/a.html today"},
      // A line broken inside a folder's name goes on to the file below it; prose on the next line
      // stays.
      {"/home/Ana\nMar\u00eda/cut.mp4", "cut.mp4"},
      {"Could not open /srv/clients/Ana\nMar\u00eda L\u00f3pez/Videos/cut 2.mp4 today",
       "Could not open cut 2.mp4 today"},
      {"Saved in /home/ann/Exports\nand/or later", "Saved in Exports\nand/or later"},
      {"Could not open /srv/x/v\u00eddeos de la boda/la familia garc\u00eda/toma\n1.mp4 today",
       "Could not open toma\n1.mp4 today"},
      {"Summary:\n/home/ann/Projects holds 1/2 of the clips, e.g. cut.mp4 and more",
       "Summary:\nProjects holds 1/2 of the clips, e.g. cut.mp4 and more"},
      {"/home/ann/Projects is empty, see kites.com/help/a.html",
       "Projects is empty, see kites.com/help/a.html"},
      {"see /home/ann/my old takes/b.mp4 today", "see b.mp4 today"},
      {"Saved to /home/ann/Exports Then Open Settings/Presets",
       "Saved to Exports Then Open Settings/Presets"},
      {"Folder /home/ann/Projects Has No Audio/Video Files",
       "Folder Projects Has No Audio/Video Files"},
      // Web addresses keep their paths, with a scheme or without.
      {"Shop at kites.com/home/sale today", "Shop at kites.com/home/sale today"},
      {"Press: example.org/media/press-kit", "Press: example.org/media/press-kit"},
      {"“www.example.com/home/x”", "“www.example.com/home/x”"},
      {"https://example.com/home/kites and www.example.com/tmp/page",
       "https://example.com/home/kites and www.example.com/tmp/page"},
  };
}

// Paths generated from a seed: a root (the user's name in it) and folders with blanks,
// apostrophes, brackets and letters beyond ASCII, ending in a file or a folder, in a wrapper, in a
// sentence of prose with slashes of its own; and each path to a file again as the whole text, as a
// catalog or a tool's member holds one. Folders holding ", ", ": " or "; " come only inside a
// wrapper, where the path ends at the closing one, or as a whole text, whose end closes it; bare
// in a sentence, such a path ends at its clause. Bare,
// a folder's path reaches across a blank to a word that begins with a capital letter ("Alice
// Smith/Client Work") or, written with backslashes, to any word holding one ("alice
// smith\raw"), so only such folders end one.
inline std::vector<ScrubCase> generatedScrubCases(unsigned seed = 20261216, int count = 300) {
  struct Root {
    std::string text;
    std::string sep;
    std::string kept;  // what stays in front of the base name
  };
  const std::vector<Root> roots = {
      {"/home/Alice Smith", "/", ""},
      {"/Users/José Núñez", "/", ""},
      {"/media/ann/USB STICK", "/", ""},
      {"/run/media/Alice Smith/Team Share", "/", ""},
      {"~", "/", ""},
      {"C:\\Users\\Alice Smith", "\\", ""},
      {"C:\\Users\\alice smith", "\\", ""},
      {"D:", "/", ""},
      {"\\\\nas\\Alice Smith", "\\", ""},
      {"\\\\nas\\alice smith", "\\", ""},
      {"/srv/media", "/", ""},
      {"/tmp/rk-Alice", "/", ""},
      {"/mnt/c/Users/O'Brien", "/", ""},
      {"/Volumes/Work Disk", "/", ""},
      {"file:///home/Alice Smith", "/", "file://"},
  };
  const std::vector<std::string> folders = {
      "Client Work", "My Mom's Videos", "Videos (2020)", "Vidéos",
      "raw",         "A B C",           "v1.2 final",    "…",
  };
  const std::vector<std::string> wrappedOnlyFolders = {"Wedding, June 2024", "Smith; Alice",
                                                       "Take: one"};
  const std::vector<std::string> namedFolders = {"Client Work", "My Mom's Videos", "Vidéos", "raw",
                                                 "A B C"};
  const std::vector<std::string> files = {"cut 2.mp4",        "a.mov",        "voice over.m4a",
                                          "final_v2 (1).mov", "IMG_0001.JPG", "x.png",
                                          "Été 2024.wav"};
  struct Wrap {
    std::string open;
    std::string close;
    bool closes;  // the path ends at `close` whatever it holds
  };
  const std::vector<Wrap> wraps = {
      {"", "", false},    {"`", "`", true},     {"{", "}", true},    {"(", ")", true},
      {"[", "]", true},   {"'", "'", true},     {"\"", "\"", true},  {"‘", "’", true},
      {"“", "”", true},   {"„", "“", true},     {"‚", "‘", true},    {"«", "»", true},
      {"« ", " »", true}, {"»", "«", true},     {"‹", "›", true},    {"「", "」", true},
      {"<", ">", true},   {"→ ", "", false},    {"→", "", false},    {"⇒ ", "", false},
      {"->", "", false},  {"path:", "", false}, {"src=", "", false}, {"key: ", "", false},
  };
  const std::vector<std::pair<std::string, std::string>> sentences = {
      {"", ""},
      {"Please add ", " and/or 1/2 of it."},
      {"Could not open ", ": no such file (see kites.com/home/sale)."},
      {"Moved ", " today, 12/16/2026, 16/9 w/o sound"},
      {"- ", " has audio/video in/out"},
      {"Error: ", "\nnext line /r/kites"},
  };
  std::mt19937 rng(seed);
  auto pick = [&rng](const auto& from) -> const auto& {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  std::vector<ScrubCase> out;
  for (int n = 0; n < count; ++n) {
    const Root& root = pick(roots);
    const Wrap& wrap = pick(wraps);
    const auto& [before, after] = pick(sentences);
    std::string path = root.text;
    std::string last;
    const int depth = std::uniform_int_distribution<int>(0, 3)(rng);
    const bool folderEnds = depth > 0 && rng() % 4 == 0;
    for (int d = 0; d < depth; ++d) {
      if (wrap.closes)
        last = rng() % 3 == 0 ? pick(wrappedOnlyFolders) : pick(folders);
      else
        last = folderEnds ? pick(namedFolders) : pick(folders);
      path += root.sep + last;
    }
    // A folder's path keeps its last name, with or without its closing separator.
    if (!folderEnds) {
      last = pick(files);
      path += root.sep + last;
    } else if (rng() % 2 == 0) {
      path += root.sep;
    }
    const std::string what = "seed " + std::to_string(seed) + " row " + std::to_string(n);
    out.push_back({before + wrap.open + path + wrap.close + after,
                   before + wrap.open + root.kept + last + wrap.close + after, what});
    if (!folderEnds) out.push_back({path, root.kept + last, what + " alone"});
  }
  return out;
}

// Folders named with small or caseless words, as people name them in Spanish, French, Portuguese,
// Italian, German written small, Chinese, Korean and Japanese, with a client's or family member's
// folder below them, generated from a seed: whole values, introduced by ": " or an arrow,
// mid-sentence, and JSON-escaped inside a service's error. Only the file's name is left, a client's
// folder of small words itself ("la familia garc\u00eda") with the file right below it too, when
// the file's name is one word, or its later words begin with a digit or a capital ("toma 1.mp4",
// "IMG 0042 copy.MOV"); after prose's slash a sentence's words go on ("has audio/video in
// final.mp4").
inline std::vector<ScrubCase> smallWordFolderCases(unsigned seed = 20261218, int count = 160) {
  const std::vector<std::string> folders = {"v\u00eddeos de la boda",
                                            "Vid\u00e9os du mariage",
                                            "fotos do casamento",
                                            "video della festa",
                                            "copias de seguridad",
                                            "aufnahmen von der hochzeit",
                                            "Aufnahmen von der Hochzeit",
                                            "\u6211\u7684 \u5a5a\u793c \u89c6\u9891",
                                            "\u7ed3\u5a5a\u5f0f \uc758 \uc601\uc0c1",
                                            "\u7d50\u5a5a\u5f0f \u306e \u52d5\u753b",
                                            "Boda de la familia",
                                            "clientes de la boda"};
  const std::vector<std::string> people = {"Rosa Ibarra",
                                           "Jean Dupont",
                                           "Ana Souza",
                                           "Luca Rossi",
                                           "karl weber",
                                           "\u738b \u82b3",
                                           "\uae40 \ubbfc\uc9c0",
                                           "\u6797\u7f8e\u73b2 \u5a5a\u793c",
                                           "la familia garc\u00eda",
                                           "\u738b \u82b3 \u5a5a\u793c"};
  const std::vector<std::string> roots = {"/home/ann", "/media/ann/USB", "~", "/srv/clientes",
                                          "/run/media/ann/Disco"};
  const std::vector<std::string> files = {"toma 1.mp4",   "r\u00e9f\u00e9rence.png",
                                          "IMG_0042.MOV", "\u5a5a\u793c final.mp4",
                                          "notas.txt",    "IMG 0042 copy.MOV"};
  // Where the path stands.
  struct Place {
    std::string before;
    std::string after;
  };
  const std::vector<Place> places = {
      {"", ""},
      {"Error: ", ": Permission denied"},
      {"moov atom not found\n", ": Invalid data found"},
      {"\u2192 ", ""},
      {"Could not open ", " today"},
      {"Enregistr\u00e9 dans ", " hier."},
      {"Guardado en ", ", ayer"},
      {"\u8bfb\u53d6", "\u5931\u8d25"},
      {"\u30d5\u30a1\u30a4\u30eb", "\u304c\u898b\u3064\u304b\u308a\u307e\u305b\u3093"},
  };
  // JSON's escapes for every character beyond ASCII, and "\/" for the slashes.
  auto escaped = [](const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '/') {
        out += "\\/";
        ++i;
        continue;
      }
      if (c < 0x80) {
        out += text[i++];
        continue;
      }
      const std::size_t size = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      char32_t v = c & (0x7F >> size);
      for (std::size_t k = 1; k < size; ++k) v = (v << 6) | (text[i + k] & 0x3F);
      i += size;
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(v));
      out += buf;
    }
    return out;
  };
  std::mt19937 rng(seed);
  auto pick = [&rng](const auto& from) -> const auto& {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  std::vector<ScrubCase> out;
  for (int n = 0; n < count; ++n) {
    const Place& place = pick(places);
    const std::string& file = pick(files);
    std::string path = pick(roots) + "/" + pick(folders) + "/";
    if (rng() % 3 != 0) path += pick(people) + "/";
    path += file;
    const std::string what = "seed " + std::to_string(seed) + " row " + std::to_string(n);
    out.push_back({place.before + path + place.after, place.before + file + place.after, what});
    if (rng() % 3 == 0) {
      const std::string head = "500: {\"detail\": \"upstream could not read ";
      const std::string tail = ": Permission denied\"}";
      out.push_back({head + escaped(path) + tail, head + escaped(file) + tail, what + " escaped"});
    }
  }
  return out;
}

// Ordinary text with slashes, web addresses, dates and fractions, bare and in every wrapper: it
// holds no real absolute location, so it comes through untouched.
inline std::vector<ScrubCase> proseScrubCases() {
  const std::vector<std::string> tokens = {
      "Follow /r/kites \u2014 1/2 price today",
      "Price: $5 /each (2/pack)",
      "/r/videos",
      "/en/docs/start",
      "16/9",
      "and/or",
      "4/3, 10 / 20",
      "w/o",
      "w/",
      "km/h",
      "24/7",
      "n/a",
      "12/16/2026",
      "2024/05/01",
      "3/4",
      "scale=iw/2:-2",
      "ugh :/",
      "audio/video",
      "in/out",
      "left/right",
      "TCP/IP",
      "I/O",
      "A/B",
      "s/he",
      "he/she",
      "his/her",
      "Q1/Q2",
      "€10/Monat",
      "x/y",
      "a/b/c",
      "a / b",
      "/",
      "//",
      "/home",
      "/tmp alone",
      "~",
      "~user",
      "C:",
      "c:/",
      "\\n",
      "\\\\",
      "1/2-price",
      "mm/dd/yyyy",
      "#/route",
      "?q=a/b",
      "https://example.com/home/kites",
      "http://kites.com/tmp/x",
      "kites.com/home/sale",
      "example.org/media/press-kit",
      "www.example.com/home/x",
      "WWW.Kites.com/Users/x",
      "[link](https://example.com/a/b)",
      "ftp://example.com/pub/file",
      "library/media_0123",
      "media_0123",
      "library/ab12.mp4",
      "foo/bar.mp4",
      "./clip.mp4",
      "../clip.mp4",
      "Client Work/cut.mp4",
      "https://example.com/videos/watch?v=1",
      "🎬/🎥",
      "Straße/Weg",
      "東京/大阪",
      "音频／视频 他／她",
      "localhost:8080/home/index",
      "/usr",
      "see /home or /tmp for details",
      "it’s 1/2 done",
      "https://example.com//home/x",
      "https://example.com/~/x",
  };
  const std::vector<std::pair<std::string, std::string>> frames = {
      {"", ""},     {"Follow ", " today."},
      {"`", "`"},   {"“", "”"},
      {"‘", "’"},   {"«", "»"},
      {"{", "}"},   {"(", ")"},
      {"→ ", ""},   {"note: ", ", then"},
      {"key:", ""}, {"'", "'"},
      {"（", "）"}, {"【", "】"},
      {"见", "。"},
  };
  std::vector<ScrubCase> out;
  for (const auto& token : tokens) {
    for (const auto& [open, close] : frames) {
      const std::string text = open + token + close;
      out.push_back({text, text});
    }
  }
  return out;
}

// Texts holding what the machine knows is private (a home folder named as a person is, with
// blanks, an accent and Han; the login; the account's real name), generated from a seed: a sentence
// in a script (glued to the path or spaced) x a shape (a file, a folder, the home itself, "<path>:
// <error>", other forms naming the login, a tag naming the user) x a way of writing it (plain,
// JSON's "\/" or doubled backslashes, a percent-encoded file address, full-width separators, a
// line broken inside the name) x a wrapper. The oracle: none of the known strings is left, and the
// sentence and wrapper around the path come through unchanged.
struct PrivateCase {
  std::string in;
  std::string head;  // what the output begins with
  std::string tail;  // and ends with
  std::string what;
};

inline const char* PRIVATE_HOME = "/home/Zo\u00eb \u0141ukasz-Ortiz \u5f20\u4f1f";
inline const char* PRIVATE_LOGIN = "zoeq";
inline const char* PRIVATE_REAL_NAME = "Zo\u00eb \u0141ukasz-Ortiz";

// What must not be left, in the ways the generated texts write it.
inline const std::vector<std::string>& privateLeftovers() {
  static const std::vector<std::string> words = {
      "Zo\u00eb",  "Zoe\u0308", "\u0141ukasz", "\u0142ukasz", "%C5%81ukasz", "\u5f20\u4f1f",
      "%E5%BC%A0", "zoeq",      "Zoeq",        "ZOEQ",        "Zo%C3%AB"};
  return words;
}

inline std::vector<PrivateCase> privateStringCases(unsigned seed = 20261217, int count = 600) {
  const std::string home = PRIVATE_HOME;
  const std::vector<std::pair<std::string, std::string>> sentences = {
      {"\u6253\u5f00", "\u5931\u8d25"},                                                  // Chinese
      {"\u30d5\u30a1\u30a4\u30eb", "\u304c\u898b\u3064\u304b\u308a\u307e\u305b\u3093"},  // Japanese
      {"\u0e44\u0e21\u0e48\u0e1e\u0e1a\u0e44\u0e1f\u0e25\u0e4c",
       " \u0e04\u0e23\u0e31\u0e1a"},                                          // Thai
      {"\ud30c\uc77c", "\uc744 \ucc3e\uc744 \uc218 \uc5c6\uc74c"},            // Korean
      {"\u0627\u0644\u0645\u0644\u0641", " \u0645\u0641\u0642\u0648\u062f"},  // Arabic
      {"\u05d4\u05e7\u05d5\u05d1\u05e5", " \u05d7\u05e1\u05e8"},              // Hebrew
      {"\u092b\u093c\u093e\u0907\u0932",
       " \u0928\u0939\u0940\u0902 \u092e\u093f\u0932\u0940"},  // Devanagari
      {"\u0444\u0430\u0439\u043b",
       " \u043d\u0435 \u043d\u0430\u0439\u0434\u0435\u043d"},  // Cyrillic
      {"t\u1ec7p", " b\u1ecb thi\u1ebfu"},                     // Vietnamese
      {"\u03b1\u03c1\u03c7\u03b5\u03af\u03bf", " \u03bb\u03b5\u03af\u03c0\u03b5\u03b9"},  // Greek
      {"2", ""},
      {"1\ufe0f\u20e3", ""},  // a keycap
      {"Could not open", " today."},
      {"Folder",
       " \u6ca1\u6709 \u97f3\u9891/\u89c6\u9891 \u6587\u4ef6"},  // prose with a slash after it
      {"Saved in", " has no audio/video files"},
      {"moov atom not found\n", ": Invalid data found"},
      {"Summary:\n", " holds 1/2 of the clips"},
      {"", ""},
  };
  struct Shape {
    std::string path;
    bool posix;  // written with "/" from the root: may be a file address, JSON-escaped, full-width
  };
  const std::vector<Shape> shapes = {
      {home + "/Videos/\u5a5a\u793c final.mp4", true},
      {home + "/Videos", true},
      {home + "/Videos/", true},
      {home, true},
      {home + "/Pictures: Permission denied", true},
      {"/media/zoeq/USB disk/Videos", true},
      {"/home/zoeq/Projects/cut 2.mp4", true},
      {"~zoeq/Videos/a.mp4", false},
      {"smb://nas/zoeq/a.mp4", false},
      {"sftp://zoeq@nas/srv/a.mp4", false},
      {"\\\\nas\\zoeq\\cut.mp4", false},
      {"C:\\Users\\zoeq\\Videos\\cut.mp4", false},
      {"artist : Zo\u00eb \u0141ukasz-Ortiz", false},
      {"by ZOEQ", false},
  };
  const std::vector<std::pair<std::string, std::string>> wrappers = {
      {"", ""},
      {"`", "`"},
      {"\"", "\""},
      {"\u201c", "\u201d"},
      {"\u00ab", "\u00bb"},
      {"\uff08", "\uff09"},
      {"\u3010", "\u3011"},
      {"\u300a", "\u300b"},
      {"\u300c", "\u300d"},
      {"(", ")"},
      {"_", "_"},
      {"**", "**"},
  };
  auto replaceAll = [](std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  };
  auto percent = [](const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
      if (c < 0x80 && c != ' ' && c != '%') {
        out += static_cast<char>(c);
      } else {
        static const char* hex = "0123456789ABCDEF";
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  };
  std::mt19937 rng(seed);
  auto pick = [&rng](const auto& from) -> const auto& {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  std::vector<PrivateCase> out;
  for (int n = 0; n < count; ++n) {
    const auto& [before, after] = pick(sentences);
    const Shape& shape = pick(shapes);
    const auto& [open, close] = pick(wrappers);
    std::string path = shape.path;
    std::string how = "plain";
    switch (rng() % 6) {
      case 1:
        if (shape.posix) {
          path = replaceAll(path, "/", "\\/");
          how = "json-slash";
        } else if (path.find('\\') != std::string::npos) {
          path = replaceAll(path, "\\", "\\\\");
          how = "json-backslash";
        }
        break;
      case 2:
        if (shape.posix && path.find(':') == std::string::npos) {
          path = "file://" + percent(path);
          how = "file-address";
        }
        break;
      case 3:
        if (shape.posix) {
          path = replaceAll(path, "/", "\uff0f");
          how = "full-width";
        }
        break;
      case 4:
        if (path.find("\u0141ukasz-") != std::string::npos) {
          path = replaceAll(path, "\u0141ukasz-", "\u0141ukasz\n-");
          how = "line-split";
        }
        break;
      default:
        break;
    }
    const std::string gap = before.empty() || rng() % 2 == 0 ? "" : " ";
    const std::string head = before + gap + open;
    const std::string tail = close + after;
    out.push_back(
        {head + path + tail, head, tail,
         "seed " + std::to_string(seed) + " row " + std::to_string(n) + " (" + how + ")"});
  }
  return out;
}

inline const std::vector<ScrubCase>& scrubCases() {
  static const std::vector<ScrubCase> cases = [] {
    std::vector<ScrubCase> all = fixedScrubCases();
    for (auto& c : generatedScrubCases()) all.push_back(std::move(c));
    for (auto& c : smallWordFolderCases()) all.push_back(std::move(c));
    for (auto& c : proseScrubCases()) all.push_back(std::move(c));
    return all;
  }();
  return cases;
}

// The shared table for a door that scrubs with what the machine running the tests knows is
// private: rows that hold one of those strings (in any ASCII case; a login such as "ann" or
// "alice" is in several) would be scrubbed further there, so they are left to the tests that pass
// their own known strings.
template <class Known>
std::vector<ScrubCase> scrubCasesNotNaming(const Known& known) {
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  std::vector<std::string> words;
  for (const auto& h : known.homes) words.push_back(lower(h));
  for (const auto& n : known.names) words.push_back(lower(n));
  std::vector<ScrubCase> out;
  for (const ScrubCase& c : scrubCases()) {
    const std::string text = lower(c.in + "\n" + c.want);
    bool names = false;
    for (const std::string& w : words)
      names = names || (!w.empty() && text.find(w) != std::string::npos);
    if (!names) out.push_back(c);
  }
  return out;
}

}  // namespace rk::testing
