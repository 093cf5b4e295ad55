// The tool catalog this build was made against. The live catalog served by the cloud service is
// the authority; until it loads, the contract checks names, strips placeholders and clamps numbers
// against this snapshot.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace rk::contract {

struct SnapshotTool {
  std::string name;
  std::string effect;                 // the effect class name, e.g. "project-mutation"
  std::vector<std::string> params;    // declared top-level parameter names, in snapshot order
  std::vector<std::string> required;  // required parameter names
};

// The contract version this build expects the service to serve.
const std::string& expectedContractVersion();

// Every tool of the snapshot, in name order.
const std::vector<SnapshotTool>& snapshotTools();
const SnapshotTool* snapshotTool(std::string_view name);
// The tool's parameter schema as this build knows it (types and bounds included), or null.
const Json* snapshotParamSchema(std::string_view name);

// The snapshot as a served catalog (`version`, `count`, `tools` with `name`, `expensive`,
// `description`, `parameters`), with full parameter schemas. The fake cloud service serves this.
Json snapshotCatalog();

}  // namespace rk::contract
