/*
 * Reads the arguments that settle what a library or import call will do, giving an empty or false
 * value for a member of the wrong type.
 */
#include "contract/call_reading.h"

#include "lib/text.h"

namespace rk::contract {

namespace {

std::string trimmedText(const Json& obj, const char* key) {
  return std::string(trimAsciiSpace(textOf(obj, key)));
}

}  // namespace

std::string libraryOpAction(const Json& args) {
  return trimmedText(args, "action");
}

bool libraryOpForce(const Json& args) {
  const Json& force = memberOf(args, "force");
  return force.is_boolean() && force.get<bool>();
}

ImportSourceKind ImportSourceArgs::kind() const {
  // The order decides: a path of " " was trimmed to empty, so a url beside it wins. Bytes are not
  // trimmed, so blanks alone still count as set.
  if (!path.empty()) return ImportSourceKind::Path;
  if (!url.empty()) return ImportSourceKind::Url;
  if (!bytes.empty()) return ImportSourceKind::Bytes;
  return ImportSourceKind::None;
}

ImportSourceArgs importSourceArgs(const Json& source) {
  return {trimmedText(source, "path"), trimmedText(source, "url"), textOf(source, "bytes")};
}

}  // namespace rk::contract
