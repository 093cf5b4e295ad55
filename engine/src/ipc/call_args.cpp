/*
 * Looks up one argument by key, checks its JSON type and throws ArgumentError, naming key and
 * command, when it does not fit. The optional readers and flagArg treat null like an absent key.
 */
#include "ipc/call_args.h"

namespace rk::ipc {

ArgumentError::ArgumentError(const std::string& key, const std::string& command,
                             const std::string& reason)
    : TavroError("args", "invalid args `" + key + "` for command `" + command + "`: " + reason,
                 false) {}

std::string textArg(const Call& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end()) throw ArgumentError(key, call.name, "missing required key");
  // An explicit null ends up here as a wrong type, unlike in the optional readers. An empty string
  // passes, so a caller that needs content must check for it.
  if (!it->is_string()) throw ArgumentError(key, call.name, "expected a string");
  return it->get<std::string>();
}

std::optional<std::string> optionalText(const Call& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ArgumentError(key, call.name, "expected a string");
  return it->get<std::string>();
}

std::optional<double> optionalNumber(const Call& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return std::nullopt;
  // Whole numbers are accepted too and come back as doubles.
  if (!it->is_number()) throw ArgumentError(key, call.name, "expected a number");
  return it->get<double>();
}

bool flagArg(const Call& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return false;
  if (!it->is_boolean()) throw ArgumentError(key, call.name, "expected a boolean");
  return it->get<bool>();
}

}  // namespace rk::ipc
