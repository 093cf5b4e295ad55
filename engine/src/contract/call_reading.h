// How a tool reads the arguments that decide what a call will do, shared by the tool itself and
// by the assistant's approval gate. Read apart, the two drift: an action the tool trims but the
// gate compares as typed (" delete") would delete without asking.
#pragma once
#include <string>

#include "lib/json.h"

namespace rk::contract {

// `library_op`'s action, trimmed; empty when absent or not a text.
std::string libraryOpAction(const Json& args);
// `library_op`'s `force`: true only for the boolean true.
bool libraryOpForce(const Json& args);

// Where `import_media` takes its media from: the first of path, url and bytes that is set.
enum class ImportSourceKind { None, Path, Url, Bytes };

struct ImportSourceArgs {
  std::string path;   // trimmed
  std::string url;    // trimmed
  std::string bytes;  // as given (base64, possibly a data: address)
  ImportSourceKind kind() const;
};

// The `source` object's members; all empty when it is not an object.
ImportSourceArgs importSourceArgs(const Json& source);

}  // namespace rk::contract
