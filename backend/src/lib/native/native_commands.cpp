/*
 * Unpacks the JSON arguments of each native command, calls the typed function of the same name in
 * native:: and turns its answer back into JSON. Arguments are read through require, which textArg
 * and unsignedArg build on, so a bad one throws ArgumentError before the native function runs.
 * What the native call throws passes through uncaught.
 */
#include "lib/native/native_commands.h"

#include <limits>

namespace rk::host {

namespace {

const Json& require(const Json& args, const char* key) {
  // An explicit null counts as missing. The key is looked for first because operator[] on a const
  // object needs it to exist.
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) {
    throw ArgumentError(key, std::string("missing required key ") + key);
  }
  return args[key];
}

std::string textArg(const Json& args, const char* key) {
  const Json& v = require(args, key);
  if (!v.is_string()) throw ArgumentError(key, "invalid type: expected a string");
  return v.get<std::string>();
}

// The JSON library stores integers as signed or unsigned, so both forms are range-checked; a float
// such as 5.0 is refused. With a 32-bit max, 4294967296 throws here, where the caller's cast would
// have made it 0.
std::uint64_t unsignedArg(const Json& args, const char* key, std::uint64_t max, const char* what) {
  const Json& v = require(args, key);
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= max) return n;
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
  }
  throw ArgumentError(key, std::string("invalid value: ") + dumpText(v) + ", expected " + what);
}

}  // namespace

Json commit_file(const Json& args) {
  native::commit_file(textArg(args, "from"), textArg(args, "to"));
  return nullptr;
}

Json remove_file(const Json& args) {
  native::remove_file(textArg(args, "path"));
  return nullptr;
}

Json trash_path(const Json& args) {
  native::trash_path(textArg(args, "path"));
  return nullptr;
}

Json kill_process_tree(const Json& args) {
  native::kill_process_tree(static_cast<std::uint32_t>(unsignedArg(
      args, "pid", std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer")));
  return nullptr;
}

Json probe_media_file(const Json& args, const std::function<void(const Json&)>& onProgress) {
  const std::string path = textArg(args, "path");
  const std::uint64_t headBytes = unsignedArg(
      args, "headBytes", std::numeric_limits<std::uint64_t>::max(), "an unsigned 64-bit integer");
  std::function<void(const ProbeProgress&)> sink;
  // Holds onProgress by reference, so the sink is valid only during this call.
  if (onProgress) sink = [&onProgress](const ProbeProgress& p) { onProgress(toJson(p)); };
  return toJson(native::probe_media_file(path, headBytes, sink));
}

Json toJson(const MediaProbe& probe) {
  Json head = Json::array();
  for (std::uint8_t b : probe.head) head.push_back(b);
  return Json{{"id12", probe.id12}, {"size", probe.size}, {"head", std::move(head)}};
}

Json toJson(const ProbeProgress& progress) {
  return Json{{"read", progress.read}, {"total", progress.total}};
}

}  // namespace rk::host
