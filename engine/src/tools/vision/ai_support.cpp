/*
 * Turns loosely typed tool arguments into plain values and prepares the pieces of a paid call. The
 * readers look up one key and fall back to nothing, an empty text or a fixed boolean when the
 * value has the wrong type, so a tool can check the result instead of catching errors. The media
 * record is built from a file read on a worker.
 */
#include "tools/vision/ai_support.h"

#include <cmath>

#include "api/client.h"
#include "store/paths.h"

namespace rk::tools {

std::optional<double> numArg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  double value = 0;
  if (it->is_number()) {
    value = it->get<double>();
  } else if (it->is_string()) {
    const std::string text = trim(it->get<std::string>());
    if (text.empty()) return std::nullopt;
    try {
      std::size_t used = 0;
      value = std::stod(text, &used);
      // The whole text has to be consumed: "12.5" uses 4 of 4 characters and passes, while "12px"
      // stops after 2 and gives nothing. Trimming comes first because stod skips leading blanks
      // but not trailing ones.
      if (used != text.size()) return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // stod accepts "nan" and "inf", so this check is needed for texts too.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<long long> intArg(const Json& args, const char* key) {
  auto value = numArg(args, key);
  if (!value) return std::nullopt;
  // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<long long>(std::trunc(*value));
}

std::string textArg(const Json& args, const char* key) {
  return trim(textOf(args, key));
}

bool isTrue(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// An absent key, null or the text "false" all count as true here, which suits options that are on
// by default.
bool notFalse(const Json& args, const char* key) {
  return !(args.is_object() && args.contains(key) && args[key].is_boolean() &&
           !args[key].get<bool>());
}

std::vector<std::string> textList(const Json& args, const char* key) {
  std::vector<std::string> out;
  if (!args.is_object() || !args.contains(key) || !args[key].is_array()) return out;
  for (const auto& item : args[key]) {
    if (!item.is_string()) continue;
    std::string text = trim(item.get<std::string>());
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

std::shared_ptr<api::ApiClient> cloudClient(const ClientToolContext& ctx) {
  return ctx.services ? ctx.services->get<api::ApiClient>() : nullptr;
}

Json noCloudResult() {
  return refusal("the cloud service is not available in this session; sign in and try again.");
}

Task<Json> aiMediaOfFile(const ClientToolContext& ctx, std::string path, std::string ext) {
  // The store and the path are captured by value, so the read on the worker does not depend on the
  // ctx reference, which a coroutine does not keep alive.
  auto read = onWorker([store = ctx.store, path] { return store.readBytes(path); });
  const Bytes bytes = co_await std::move(read);
  co_return Json{{"b64", api::toB64(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                     bytes.size()))},
                 {"ext", ext}};
}

double roundTo(double value, int places) {
  const double scale = std::pow(10.0, places);
  return std::round(value * scale) / scale;
}

}  // namespace rk::tools
