// An opaque, copy-on-write JSON value for the parts of the timeline document that the typed model
// does not know: every record's `extra` keys, open records such as `style` or `color`, and the raw
// arguments that callers hand to operations (times, property values).
//
// Copies share the stored value and a change copies it first, so copying a whole timeline stays a
// cheap value copy. Only the forward declaration of the JSON library is needed here; code that
// wants the full JSON interface includes "lib/json.h" and calls json().
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace rk::timeline {

class JsonValue {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool value);
  JsonValue(int value);
  JsonValue(long value);
  JsonValue(long long value);
  JsonValue(double value);
  JsonValue(const char* value);
  JsonValue(std::string value);
  explicit JsonValue(const nlohmann::ordered_json& value);
  explicit JsonValue(nlohmann::ordered_json&& value);

  static JsonValue object();
  static JsonValue array();
  // Parses JSON text; throws the library's parse error on malformed text.
  static JsonValue parse(std::string_view text);

  Type type() const;
  bool isNull() const { return !value_ || type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isNumber() const { return type() == Type::Number; }
  bool isString() const { return type() == Type::String; }
  bool isArray() const { return type() == Type::Array; }
  bool isObject() const { return type() == Type::Object; }
  // True for a number stored as an integer by the parser (no fraction written).
  bool isIntegerNumber() const;

  std::optional<double> number() const;
  std::optional<bool> boolean() const;
  // The text of a string value; null for anything else. The pointer is into this value's own
  // storage, so a temporary (get() and at() answer copies) does not offer it: it would dangle at
  // the end of the statement. Name the value first.
  const std::string* string() const&;
  const std::string* string() const&& = delete;

  // Object access. get() answers null for a missing key or a value that is not an object.
  bool has(std::string_view key) const;
  JsonValue get(std::string_view key) const;
  void set(std::string_view key, JsonValue value);
  bool erase(std::string_view key);
  std::vector<std::string> keys() const;

  // Array access.
  std::size_t size() const;
  JsonValue at(std::size_t index) const;
  void push(JsonValue value);

  // True for null and for an empty array or object.
  bool empty() const;
  // Compact JSON text ("null" for an absent value).
  std::string dump() const;

  // A temporary hands its JSON over by value, so nothing can keep a reference into it.
  const nlohmann::ordered_json& json() const&;
  nlohmann::ordered_json json() const&&;
  nlohmann::ordered_json& mutableJson();

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  std::shared_ptr<const nlohmann::ordered_json> value_;
};

}  // namespace rk::timeline
