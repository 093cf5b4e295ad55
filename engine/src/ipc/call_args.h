// Reading an engine command's arguments out of its call, by key. A missing or mistyped argument
// answers "invalid args `<key>` for command `<name>`: <reason>", reported as a fault rather than a
// refusal: the page never sends one on purpose.
#pragma once
#include <optional>
#include <string>

#include "ipc/ipc.h"
#include "lib/errors.h"

namespace rk::ipc {

class ArgumentError : public TavroError {
 public:
  ArgumentError(const std::string& key, const std::string& command, const std::string& reason);
};

// A required text ("missing required key", "expected a string").
std::string textArg(const Call& call, const char* key);
// Nothing when absent or null; a value of another type is an argument error.
std::optional<std::string> optionalText(const Call& call, const char* key);
std::optional<double> optionalNumber(const Call& call, const char* key);
// False when absent or null.
bool flagArg(const Call& call, const char* key);

}  // namespace rk::ipc
