// Reading a host command's arguments out of its JSON object, by key, in the order the command
// reads them. A missing or mistyped argument becomes the command's argument error:
//   "invalid args `{key}` for command `{name}`: {reason}"
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/json.h"

namespace rk::host::commands {

class InvalidArgument : public std::runtime_error {
 public:
  InvalidArgument(const std::string& command, const std::string& key, const std::string& reason);
};

// The frame of every argument error.
std::string argumentErrorText(const std::string& command, const std::string& key,
                              const std::string& reason);

class CommandArgs {
 public:
  CommandArgs(std::string command, const Json& args) : command_(std::move(command)), args_(args) {}

  std::string text(const std::string& key) const;
  std::uint16_t u16(const std::string& key) const;
  std::uint32_t u32(const std::string& key) const;
  std::uint64_t u64(const std::string& key) const;
  std::uint64_t size(const std::string& key) const;
  // Absent when the member is missing or null.
  std::optional<std::uint16_t> optionalU16(const std::string& key) const;
  // Any JSON value, null included; only a missing member fails.
  const Json& any(const std::string& key) const;
  // The id of a per-call channel the caller opened (a number it chose).
  std::int64_t channel(const std::string& key) const;

 private:
  const Json& required(const std::string& key) const;
  std::uint64_t unsignedValue(const std::string& key, const Json& value, std::uint64_t max,
                              const char* typeName) const;
  [[noreturn]] void fail(const std::string& key, const std::string& reason) const;

  std::string command_;
  const Json& args_;
};

// How a JSON value is named in a type mismatch: `string "12"`, "integer `-1`", "null", "map".
std::string describeJsonValue(const Json& value);

}  // namespace rk::host::commands
