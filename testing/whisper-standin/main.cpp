// Stands in for whisper-cli in tests. It takes the recogniser's arguments (-m model -f wav -ojf
// -of base -np -l lang), checks the model and the WAV like the real program, and writes
// <base>.json in the recogniser's own output format, including its awkward bytes: a character
// split across tokens (invalid UTF-8 in each token alone) and a raw control character inside a
// JSON string.
//
// WHISPER_STANDIN_LOG: a file the arguments are appended to, one run per line.
// WHISPER_STANDIN_FAIL: when set, the run fails with exit code 7.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Token {
  std::string text;
  int from, to;
  double p;
};

struct Segment {
  int from, to;
  std::vector<Token> tokens;
};

std::string stamp(int ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d,%03d", ms / 3600000, (ms / 60000) % 60,
                (ms / 1000) % 60, ms % 1000);
  return buf;
}

// Only quotes and back slashes are escaped, as the recogniser does: other bytes go out raw.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  std::string model, wav, base, language = "en";
  bool json = false;
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    joined += (i > 1 ? "\t" : "") + a;
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "-h" || a == "--help") {
      std::printf("usage: %s [options] file0 file1 ...\n", argv[0]);
      return 0;
    }
    if (a == "-m")
      model = next(), joined += "\t" + model;
    else if (a == "-f")
      wav = next(), joined += "\t" + wav;
    else if (a == "-of")
      base = next(), joined += "\t" + base;
    else if (a == "-l")
      language = next(), joined += "\t" + language;
    else if (a == "-ojf")
      json = true;
  }
  if (const char* log = std::getenv("WHISPER_STANDIN_LOG")) {
    std::ofstream(log, std::ios::app) << joined << "\n";
  }
  if (std::getenv("WHISPER_STANDIN_FAIL")) {
    std::fprintf(stderr, "error: the stand-in was told to fail\n");
    return 7;
  }
  std::ifstream modelFile(model, std::ios::binary);
  if (!modelFile) {
    std::fprintf(stderr, "error: failed to initialize whisper context from '%s'\n", model.c_str());
    return 3;
  }
  std::ifstream wavFile(wav, std::ios::binary);
  char riff[4] = {};
  if (!wavFile.read(riff, 4) || std::memcmp(riff, "RIFF", 4) != 0) {
    std::fprintf(stderr, "error: failed to read WAV file '%s'\n", wav.c_str());
    return 2;
  }
  if (!json || base.empty()) return 0;

  const std::vector<Segment> segments = {
      {0,
       1500,
       {{"[_BEG_]", 0, 0, 0.99},
        {" Hel", 0, 300, 0.9},
        {"lo", 300, 500, 0.8},
        {" world", 600, 1000, 0.95},
        {".", 1000, 1100, 0.7},
        {"[_TT_75]", 1500, 1500, 0.1}}},
      // "Café ☕ time": é and ☕ split across tokens, and a raw control byte inside "time".
      {1600,
       3200,
       {{" Caf", 1600, 1900, 0.9},
        {"\xC3", 1900, 1950, 0.5},
        {"\xA9", 1950, 2000, 0.5},
        {" \xE2\x98", 2100, 2300, 0.6},
        {"\x95", 2300, 2400, 0.6},
        {" ti", 2500, 2700, 0.9},
        {"\x01", 2700, 2700, 0.2},
        {"me", 2700, 3000, 0.9}}},
      {3200, 3300, {}},  // a blank segment the reader skips
  };
  std::string out = "{\n\t\"systeminfo\": \"AVX = 1 | standin\",\n";
  out += "\t\"model\": {\"type\": \"small\", \"multilingual\": true},\n";
  out += "\t\"params\": {\"model\": " + quoted(model) + ", \"language\": " + quoted(language) +
         ", \"translate\": false},\n";
  out += "\t\"result\": {\"language\": " + quoted(language == "auto" ? "en" : language) + "},\n";
  out += "\t\"transcription\": [\n";
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const auto& seg = segments[s];
    std::string text;
    for (const auto& t : seg.tokens) {
      if (t.text.rfind("[_", 0) != 0) text += t.text;
    }
    if (seg.tokens.empty()) text = " ";
    out += "\t\t{\n\t\t\t\"timestamps\": {\"from\": \"" + stamp(seg.from) + "\", \"to\": \"" +
           stamp(seg.to) + "\"},\n";
    out += "\t\t\t\"offsets\": {\"from\": " + std::to_string(seg.from) +
           ", \"to\": " + std::to_string(seg.to) + "},\n";
    out += "\t\t\t\"text\": " + quoted(text) + ",\n\t\t\t\"tokens\": [\n";
    for (std::size_t k = 0; k < seg.tokens.size(); ++k) {
      const auto& t = seg.tokens[k];
      char p[32];
      std::snprintf(p, sizeof p, "%.6f", t.p);
      out += "\t\t\t\t{\"text\": " + quoted(t.text) + ", \"timestamps\": {\"from\": \"" +
             stamp(t.from) + "\", \"to\": \"" + stamp(t.to) +
             "\"}, \"offsets\": {\"from\": " + std::to_string(t.from) +
             ", \"to\": " + std::to_string(t.to) +
             "}, \"id\": " + std::to_string(50364 + static_cast<int>(k)) + ", \"p\": " + p +
             ", \"t_dtw\": -1}" + (k + 1 < seg.tokens.size() ? "," : "") + "\n";
    }
    out += std::string("\t\t\t]\n\t\t}") + (s + 1 < segments.size() ? "," : "") + "\n";
  }
  out += "\t]\n}\n";
  std::ofstream(base + ".json", std::ios::binary) << out;
  return 0;
}
