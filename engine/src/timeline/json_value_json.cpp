/*
 * Keeps a Json behind a shared pointer, so a copied JsonValue costs one pointer until one side
 * changes. Readers test the stored type first and answer with an empty result on a mismatch
 * instead of throwing. Writers go through mutableJson, which makes the stored value unshared
 * before they touch it. An empty pointer reads as JSON null throughout.
 */
#include "timeline/json_value.h"

#include "lib/json.h"

namespace rk::timeline {

namespace {
// json() on an lvalue returns a reference, so an empty value needs a null that outlives the call;
// this static is it.
const Json& nullJson() {
  static const Json kNull;
  return kNull;
}
}  // namespace

JsonValue::JsonValue(bool value) : value_(std::make_shared<Json>(value)) {}
JsonValue::JsonValue(int value) : value_(std::make_shared<Json>(value)) {}
JsonValue::JsonValue(long value) : value_(std::make_shared<Json>(value)) {}
JsonValue::JsonValue(long long value) : value_(std::make_shared<Json>(value)) {}
JsonValue::JsonValue(double value) : value_(std::make_shared<Json>(value)) {}
JsonValue::JsonValue(const char* value) : value_(std::make_shared<Json>(value)) {}
JsonValue::JsonValue(std::string value) : value_(std::make_shared<Json>(std::move(value))) {}
JsonValue::JsonValue(const Json& value) : value_(std::make_shared<Json>(value)) {}
JsonValue::JsonValue(Json&& value) : value_(std::make_shared<Json>(std::move(value))) {}

JsonValue JsonValue::object() {
  return JsonValue(Json::object());
}
JsonValue JsonValue::array() {
  return JsonValue(Json::array());
}
JsonValue JsonValue::parse(std::string_view text) {
  // Malformed text is not turned into null: the parser's exception passes through to the caller.
  return JsonValue(Json::parse(text));
}

JsonValue::Type JsonValue::type() const {
  if (!value_) return Type::Null;
  switch (value_->type()) {
    case Json::value_t::boolean:
      return Type::Bool;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return Type::Number;
    case Json::value_t::string:
      return Type::String;
    case Json::value_t::array:
      return Type::Array;
    case Json::value_t::object:
      return Type::Object;
    default:
      return Type::Null;
  }
}

// Goes by how the number is stored: 3 is an integer here, 3.0 is not.
bool JsonValue::isIntegerNumber() const {
  return value_ && (value_->is_number_integer() || value_->is_number_unsigned());
}

std::optional<double> JsonValue::number() const {
  if (!value_ || !value_->is_number()) return std::nullopt;
  return value_->get<double>();
}

std::optional<bool> JsonValue::boolean() const {
  if (!value_ || !value_->is_boolean()) return std::nullopt;
  return value_->get<bool>();
}

// The pointer leads into the stored Json, so it holds only while this value lives and is not
// changed. Keep the JsonValue in a named variable while using it.
const std::string* JsonValue::string() const& {
  if (!value_ || !value_->is_string()) return nullptr;
  return value_->get_ptr<const std::string*>();
}

bool JsonValue::has(std::string_view key) const {
  return value_ && value_->is_object() && value_->contains(key);
}

// The member is copied into a value of its own, so changing the result never changes this object.
// A missing key and a stored null both read as Null; has() tells them apart.
JsonValue JsonValue::get(std::string_view key) const {
  if (!value_ || !value_->is_object()) return {};
  auto it = value_->find(key);
  if (it == value_->end()) return {};
  return JsonValue(*it);
}

void JsonValue::set(std::string_view key, JsonValue value) {
  Json& self = mutableJson();
  // Anything that is not an object is replaced, and its old content is lost: set("a", 1) on the
  // number 5 gives {"a":1}.
  if (!self.is_object()) self = Json::object();
  self[std::string(key)] = value.json();
}

bool JsonValue::erase(std::string_view key) {
  // Testing first means a missing key does not cost a clone of a shared value.
  if (!has(key)) return false;
  return mutableJson().erase(std::string(key)) > 0;
}

std::vector<std::string> JsonValue::keys() const {
  std::vector<std::string> out;
  if (!value_ || !value_->is_object()) return out;
  for (auto it = value_->begin(); it != value_->end(); ++it) out.push_back(it.key());
  return out;
}

std::size_t JsonValue::size() const {
  // Json itself counts a string or number as size 1; here only containers have a size.
  if (!value_ || !(value_->is_array() || value_->is_object())) return 0;
  return value_->size();
}

JsonValue JsonValue::at(std::size_t index) const {
  if (!value_ || !value_->is_array() || index >= value_->size()) return {};
  return JsonValue((*value_)[index]);
}

void JsonValue::push(JsonValue value) {
  Json& self = mutableJson();
  if (!self.is_array()) self = Json::array();
  self.push_back(value.json());
}

bool JsonValue::empty() const {
  if (!value_) return true;
  if (value_->is_null()) return true;
  if (value_->is_array() || value_->is_object()) return value_->empty();
  // Scalars are never empty, not even "", 0 or false.
  return false;
}

std::string JsonValue::dump() const {
  return json().dump();
}

const Json& JsonValue::json() const& {
  return value_ ? *value_ : nullJson();
}

// Chosen for temporaries, where a returned reference would dangle, so the result is a value.
Json JsonValue::json() const&& {
  if (!value_) return Json();
  // A value nobody else shares is moved out rather than copied.
  if (value_.use_count() == 1) return std::move(const_cast<Json&>(*value_));
  return *value_;
}

Json& JsonValue::mutableJson() {
  // Copy on write: a value shared with another copy is cloned before it changes.
  if (!value_) {
    value_ = std::make_shared<Json>();
  } else if (value_.use_count() > 1) {
    value_ = std::make_shared<Json>(*value_);
  }
  return const_cast<Json&>(*value_);
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  // Copies share their stored value, so most comparisons of a copied document end here.
  if (a.value_ == b.value_) return true;
  // Through json() an empty pointer equals a stored null.
  return a.json() == b.json();
}

}  // namespace rk::timeline
