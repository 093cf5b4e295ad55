// How the assistant treats each tool: which calls need the user's consent first (they cost money,
// pull outside content in, or delete media), and which only read, so that a round's reads may run
// side by side while writes run alone.
#pragma once
#include <set>
#include <string>

#include "lib/json.h"

namespace rk::agent {

extern const std::set<std::string> PAID_TOOLS;
extern const std::set<std::string> EXTERNAL_FETCH_TOOLS;
extern const std::set<std::string> LOCAL_COMPUTE_TOOLS;
extern const std::set<std::string> READ_ONLY_TOOLS;

inline constexpr int MAX_CONCURRENT_READS = 4;

// `library_op` deleting media: "delete", and "delete_folder" with force, which removes every
// item of the folder the same way.
bool isDestructive(const std::string& name, const Json& args);
// The tools that pull outside content in, and import_media when its source is a url.
bool fetchesByAddress(const std::string& name, const Json& args);
bool needsApproval(const std::string& name, const Json& args);
// "read" or "write"; a tool in neither list is a write.
std::string toolEffect(const std::string& name);
// The tools that read `_model_id`, the id of the model that made the call (added by the client
// after the model call, so never declared in the catalog).
bool readsCallingModel(const std::string& name);
// Tool calls run on their own before the loop pauses: 20 in "default", 40 in "autopilot".
int continueCap(const std::string& mode);

}  // namespace rk::agent
