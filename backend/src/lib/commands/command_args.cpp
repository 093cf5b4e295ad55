/*
 * Reads typed values out of a command's JSON arguments and turns every mismatch into an
 * InvalidArgument that names the command and key. Except for optionalU16(), the readers fetch
 * their member through required(); the fixed-width integer readers then share unsignedValue() for
 * type and range. The JSON is held by reference, so it must outlive the CommandArgs object and
 * whatever any() returned.
 */
#include "lib/commands/command_args.h"

#include <limits>

namespace rk::host::commands {

std::string argumentErrorText(const std::string& command, const std::string& key,
                              const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

InvalidArgument::InvalidArgument(const std::string& command, const std::string& key,
                                 const std::string& reason)
    : std::runtime_error(argumentErrorText(command, key, reason)) {}

// Scalars are shown with their value, while arrays and objects are only named, so a large payload
// never ends up in an error message. dump() keeps the quotes of a string, which tells "12" from
// the integer 12.
std::string describeJsonValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

void CommandArgs::fail(const std::string& key, const std::string& reason) const {
  throw InvalidArgument(command_, key, reason);
}

// Arguments that aren't an object at all fail like a missing key. A member holding null counts as
// present and is returned, leaving the caller to judge its type.
const Json& CommandArgs::required(const std::string& key) const {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) return *it;
  }
  fail(key, "command " + command_ + " missing required key " + key);
}

std::uint64_t CommandArgs::unsignedValue(const std::string& key, const Json& value,
                                         std::uint64_t max, const char* typeName) const {
  // In-process callers may hand non-negative numbers as signed integers; they count the same.
  if (value.is_number_integer() && (value.is_number_unsigned() || value.get<std::int64_t>() >= 0)) {
    auto n = value.get<std::uint64_t>();
    if (n > max) fail(key, "invalid value: " + describeJsonValue(value) + ", expected " + typeName);
    return n;
  }
  // Only negative integers get here: -1 is an "invalid value", whereas 1.0 or "1" falls through to
  // "invalid type".
  if (value.is_number_integer()) {
    fail(key, "invalid value: " + describeJsonValue(value) + ", expected " + typeName);
  }
  fail(key, "invalid type: " + describeJsonValue(value) + ", expected " + typeName);
}

std::string CommandArgs::text(const std::string& key) const {
  const Json& value = required(key);
  if (!value.is_string()) {
    fail(key, "invalid type: " + describeJsonValue(value) + ", expected a string");
  }
  return value.get<std::string>();
}

std::uint16_t CommandArgs::u16(const std::string& key) const {
  // The maximum makes the narrowing lossless: 65535 passes, 65536 fails before the cast.
  return static_cast<std::uint16_t>(unsignedValue(key, required(key), 0xFFFF, "u16"));
}

std::uint32_t CommandArgs::u32(const std::string& key) const {
  return static_cast<std::uint32_t>(unsignedValue(key, required(key), 0xFFFFFFFFu, "u32"));
}

std::uint64_t CommandArgs::u64(const std::string& key) const {
  return unsignedValue(key, required(key), std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::uint64_t CommandArgs::size(const std::string& key) const {
  return unsignedValue(key, required(key), std::numeric_limits<std::uint64_t>::max(), "usize");
}

std::optional<std::uint16_t> CommandArgs::optionalU16(const std::string& key) const {
  if (!args_.is_object()) return std::nullopt;
  auto it = args_.find(key);
  // Null means absent here, but a present value of the wrong type or range still fails.
  if (it == args_.end() || it->is_null()) return std::nullopt;
  return static_cast<std::uint16_t>(unsignedValue(key, *it, 0xFFFF, "u16"));
}

const Json& CommandArgs::any(const std::string& key) const {
  return required(key);
}

std::int64_t CommandArgs::channel(const std::string& key) const {
  const Json& value = required(key);
  // is_number_integer() is also true for unsigned values, so those are excluded here and
  // range-checked below. Negative ids pass; 9223372036854775808, one past the int64 maximum,
  // fails.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return value.get<std::int64_t>();
  }
  fail(key, "invalid type: " + describeJsonValue(value) + ", expected a channel id");
}

}  // namespace rk::host::commands
