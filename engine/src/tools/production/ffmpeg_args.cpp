// The friendly first check of the model's encoder arguments: it names the problem in words the
// model can act on. It reads the arguments the way ffmpeg does (quotes and backslashes removed,
// blanks around names trimmed, option strings split into their values), but it is not what keeps
// ffmpeg in its place: the sandbox is (tools/production/ffmpeg_sandbox.h).
#include <regex>
#include <set>

#include "tools/production/production_tools.h"

namespace rk::tools {

namespace {

// Filters that open or write a file named in their own options.
const std::set<std::string> FILE_FILTERS = {
    "movie",
    "amovie",
    "subtitles",
    "ass",
    "lut3d",
    "lut1d",
    "sendcmd",
    "asendcmd",
    "zmq",
    "azmq",
    "drawtext",
    "frei0r",
    "frei0r_src",
    "ladspa",
    "lv2",
    "vidstabdetect",
    "vidstabtransform",
    "signature",
    "psnr",
    "ssim",
    "libvmaf",
    "vmaf",
    "cover_rect",
    "find_rect",
    "removelogo",
    "sofalizer",
    "dnn_processing",
    "dnn_detect",
    "dnn_classify",
    "arnndn",
    "metadata",
    "ametadata",
    "lensfun",
    "libplacebo",
    "coreimage",
    "ocr",
};
// Options that read or write a file by name, or choose what may be opened.
const std::set<std::string> FILE_OPTIONS = {"-filter_script",
                                            "-filter_complex_script",
                                            "-passlogfile",
                                            "-vstats_file",
                                            "-vstats",
                                            "-attach",
                                            "-dump_attachment",
                                            "-progress",
                                            "-report",
                                            "-sdp_file",
                                            "-fpre",
                                            "-vpre",
                                            "-apre",
                                            "-spre",
                                            "-pre",
                                            "-stats_file",
                                            "-hls_segment_filename",
                                            "-segment_list",
                                            "-master_pl_name",
                                            "-protocol_whitelist",
                                            "-protocol_blacklist",
                                            "-safe",
                                            "-init_seg_name",
                                            "-media_seg_name",
                                            "-hls_key_info_file",
                                            "-key_info_file",
                                            "-hls_fmp4_init_filename",
                                            "-hls_base_url",
                                            "-dumpgraph",
                                            "-benchmark_all"};
// Muxers that write more than the one output.
const std::set<std::string> MULTI_FILE_MUXERS = {
    "tee",  "segment", "ssegment",   "stream_segment",     "hls",
    "dash", "image2",  "webm_chunk", "webm_dash_manifest", "fifo"};
const std::set<std::string> PROTOCOLS = {
    "file",  "pipe",    "concat", "concatf", "subfile", "data", "crypto", "tee",    "cache",
    "async", "fd",      "unix",   "tcp",     "udp",     "http", "https",  "ftp",    "rtmp",
    "rtmps", "rtmpt",   "rtp",    "rtsp",    "srt",     "sftp", "smb",    "gopher", "icecast",
    "mmsh",  "mmst",    "hls",    "ipfs",    "ipns",    "tls",  "zmq",    "sctp",   "bluray",
    "md5",   "prompeg", "srtp",   "gophers", "librtmp", "rist", "udplite"};

// Options whose value is a filter graph.
const std::set<std::string> GRAPH_OPTIONS = {"-vf", "-af", "-filter", "-filter_complex", "-lavfi"};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// One token the way ffmpeg's own tokenizer reads it (av_get_token): leading blanks skipped, a
// backslash takes the next character as it is, '...' is taken whole, and the token ends at an
// unquoted character of `stops`; trailing blanks that were not quoted or escaped are dropped.
std::string readToken(const std::string& s, std::size_t& pos, const std::string& stops) {
  while (pos < s.size() && isBlank(s[pos])) ++pos;
  std::string out;
  std::size_t keep = 0;  // out's length up to the last quoted or escaped character
  while (pos < s.size() && stops.find(s[pos]) == std::string::npos) {
    const char c = s[pos++];
    if (c == '\\' && pos < s.size()) {
      out += s[pos++];
      keep = out.size();
    } else if (c == '\'') {
      while (pos < s.size() && s[pos] != '\'') out += s[pos++];
      if (pos < s.size()) ++pos;
      keep = out.size();
    } else {
      out += c;
    }
  }
  while (out.size() > keep && isBlank(out.back())) out.pop_back();
  return out;
}

// Every piece of a text at every level of quoting: split at any separator an option string or a
// filter graph uses, unquoted, and split again while unquoting still changes something. A path
// hidden behind two levels of escapes is a piece like any other.
void collectPieces(const std::string& text, int depth, std::vector<std::string>& pieces) {
  static const std::string SEPARATORS = "=:,;|[] \t\n";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::string piece = readToken(text, pos, SEPARATORS);
    if (pos < text.size()) ++pos;
    if (piece.empty()) continue;
    pieces.push_back(piece);
    const bool quoted = piece.find_first_of("\\'") != std::string::npos;
    if (depth < 4 && (quoted || piece.find_first_of(SEPARATORS) != std::string::npos))
      collectPieces(piece, depth + 1, pieces);
  }
}

// The filters a graph names, read as ffmpeg's graph parser reads them: "[labels]", then the
// name (up to "=", ",", ";" or "["), its "@instance" suffix dropped, then the arguments.
std::vector<std::string> filterNames(const std::string& graph) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos < graph.size()) {
    while (pos < graph.size() && (isBlank(graph[pos]) || graph[pos] == '[')) {
      if (graph[pos] == '[') {
        const auto close = graph.find(']', pos);
        pos = close == std::string::npos ? graph.size() : close + 1;
      } else {
        ++pos;
      }
    }
    std::string name = readToken(graph, pos, "=,;[");
    if (const auto at = name.find('@'); at != std::string::npos) name.resize(at);
    if (!name.empty()) names.push_back(lower(name));
    if (pos < graph.size() && graph[pos] == '=') {
      ++pos;
      readToken(graph, pos, "[],;");
    }
    while (pos < graph.size() && graph[pos] == '[') {
      const auto close = graph.find(']', pos);
      pos = close == std::string::npos ? graph.size() : close + 1;
    }
    if (pos < graph.size()) ++pos;  // "," or ";" (or a stray character, skipped)
  }
  return names;
}

// Why one piece names a file or a network resource, or nothing.
std::optional<std::string> pathIn(const std::string& piece, const std::string& shown) {
  if (piece[0] == '/' || piece[0] == '~')
    return "absolute paths are not allowed in args (" + shown + ").";
  if (piece.find("..") != std::string::npos)
    return "\"..\" is not allowed in args (" + shown + ").";
  if (piece.size() >= 2 && std::isalpha(static_cast<unsigned char>(piece[0])) && piece[1] == ':' &&
      (piece.size() == 2 || piece[2] == '\\'))
    return "absolute paths are not allowed in args (" + shown + ").";
  return std::nullopt;
}

// Whether a text names a protocol ("<name>:" at its start or after a separator), at any level of
// quoting: ffmpeg unquotes a graph's arguments once for the graph and once for the filter.
bool namesProtocol(const std::string& text) {
  static const std::regex protocolPrefix(R"((^|[=,;'"\s\[\]|])([A-Za-z][A-Za-z0-9+.-]*):)");
  std::string level = text;
  for (int depth = 0; depth < 5; ++depth) {
    for (std::sregex_iterator it(level.begin(), level.end(), protocolPrefix), end; it != end;
         ++it) {
      if (PROTOCOLS.count(lower((*it)[2]))) return true;
    }
    std::size_t pos = 0;
    std::string next = readToken(level, pos, "");
    if (next == level) break;
    level = std::move(next);
  }
  return false;
}

}  // namespace

std::optional<std::string> unsafeFfmpegArgs(const std::vector<std::string>& args) {
  static const std::regex inputPlaceholder(R"(\{in\d+\})");
  static const std::regex anyPlaceholder(R"(\{(in\d+|out)\})");
  int outs = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const std::string quoted = "'" + a + "'";
    if (a == "{out}") {
      ++outs;
      continue;
    }
    if (a == "-i") {
      if (i + 1 >= args.size() || !std::regex_match(args[i + 1], inputPlaceholder))
        return "each -i must be followed by an input placeholder such as {in0}.";
      ++i;
      continue;
    }
    if (a.find('{') != std::string::npos && std::regex_search(a, anyPlaceholder))
      return "placeholders must stand alone as arguments: {in<i>} right after -i, {out} as the "
             "output (" +
             quoted + ").";
    if (a.find("://") != std::string::npos)
      return "protocols are not allowed in args (" + quoted + ").";
    if (a.size() > 1 && a[0] == '-') {
      // ffmpeg reads "--name" as "-name" and "-name:stream" as "-name".
      std::string opt = lower(a.size() > 2 && a[1] == '-' ? a.substr(1) : a);
      const auto colon = opt.find(':');
      if (colon != std::string::npos) opt = opt.substr(0, colon);
      if (opt.rfind("-/", 0) == 0)
        return "options that read their value from a file are not allowed (" + quoted + ").";
      if (FILE_OPTIONS.count(opt)) return "option " + a + " opens or writes files; not allowed.";
      if (opt == "-f" && i + 1 < args.size() && MULTI_FILE_MUXERS.count(lower(args[i + 1])))
        return "format " + args[i + 1] + " writes more than one file; not allowed.";
      if (GRAPH_OPTIONS.count(opt) && i + 1 < args.size()) {
        for (const auto& name : filterNames(args[i + 1])) {
          if (FILE_FILTERS.count(name))
            return "filter " + name + " opens or writes files by name; not allowed.";
        }
      }
      continue;
    }
    // Any other argument is a value: an option's, a graph, an encoder's option string
    // ("-x264-params", "-x265-params", "-svtav1-params", "...opts"), or a stray output.
    for (const auto& name : filterNames(a)) {
      if (FILE_FILTERS.count(name))
        return "filter " + name + " opens or writes files by name; not allowed.";
    }
    std::vector<std::string> pieces = {a};
    collectPieces(a, 0, pieces);
    for (const auto& piece : pieces) {
      if (auto why = pathIn(piece, quoted)) return why;
      if (namesProtocol(piece)) return "protocols are not allowed in args (" + quoted + ").";
    }
  }
  if (outs != 1) return "args must name the output {out} exactly once, as its own argument.";
  return std::nullopt;
}

}  // namespace rk::tools
