/*
 * Parses the catalog text compiled into the program and serves it as a name-sorted tool list, a
 * map of parameter schemas and a catalog document. The document, list and map are statics built on
 * first use, so the references and pointers handed out stay valid until the program exits.
 */
#include "contract/snapshot.h"

#include <algorithm>
#include <map>

namespace rk::contract {
namespace detail {
extern const char* const kToolSnapshotText;
}

namespace {

const Json& snapshotDocument() {
  static const Json doc = Json::parse(detail::kToolSnapshotText);
  return doc;
}

std::vector<SnapshotTool> buildTools() {
  std::vector<SnapshotTool> tools;
  for (const auto& t : snapshotDocument().at("tools")) {
    SnapshotTool tool;
    tool.name = t.at("name").get<std::string>();
    tool.effect = t.at("effect").get<std::string>();
    const auto& params = t.at("parameters");
    // A tool without name, effect or parameters makes at() throw, but properties and required may
    // be absent and then leave their lists empty.
    if (params.contains("properties")) {
      for (const auto& [key, _] : params.at("properties").items()) tool.params.push_back(key);
    }
    if (params.contains("required"))
      tool.required = params.at("required").get<std::vector<std::string>>();
    tools.push_back(std::move(tool));
  }
  // snapshotTool searches this list by halves, which works only while it is sorted by name.
  std::sort(tools.begin(), tools.end(),
            [](const SnapshotTool& a, const SnapshotTool& b) { return a.name < b.name; });
  return tools;
}

}  // namespace

const std::string& expectedContractVersion() {
  static const std::string version = snapshotDocument().at("version").get<std::string>();
  return version;
}

const std::vector<SnapshotTool>& snapshotTools() {
  static const std::vector<SnapshotTool> tools = buildTools();
  return tools;
}

const SnapshotTool* snapshotTool(std::string_view name) {
  const auto& tools = snapshotTools();
  auto it = std::lower_bound(tools.begin(), tools.end(), name,
                             [](const SnapshotTool& t, std::string_view n) { return t.name < n; });
  // The search stops at the first name not less than the wanted one, so equality must still be
  // checked: looking for "b" among "a" and "c" stops at "c" and gives null.
  return it != tools.end() && it->name == name ? &*it : nullptr;
}

const Json* snapshotParamSchema(std::string_view name) {
  static const std::map<std::string, Json, std::less<>> schemas = [] {
    std::map<std::string, Json, std::less<>> out;
    for (const auto& t : snapshotDocument().at("tools")) {
      if (t.contains("parameters") && t.at("parameters").is_object())
        out.emplace(t.at("name").get<std::string>(), t.at("parameters"));
    }
    return out;
  }();
  auto it = schemas.find(name);
  return it == schemas.end() ? nullptr : &it->second;
}

Json snapshotCatalog() {
  const Json& doc = snapshotDocument();
  Json tools = Json::array();
  for (const auto& t : doc.at("tools")) {
    tools.push_back({{"name", t.at("name")},
                     {"expensive", t.value("expensive", false)},
                     {"description", t.value("description", "")},
                     {"parameters", t.at("parameters")}});
  }
  // Braced elements are evaluated left to right, so count is read before the list is moved away.
  return {{"version", doc.at("version")}, {"count", tools.size()}, {"tools", std::move(tools)}};
}

}  // namespace rk::contract
