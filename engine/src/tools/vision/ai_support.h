// Small pieces the paid and fetching tool families share: lenient argument reading, the cloud
// client a tool calls through, and the media record of a paid call's body.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "lib/fs_like.h"
#include "lib/json.h"
#include "tools/host/context.h"

namespace rk::api {
class ApiClient;
}

namespace rk::tools {

// A number, or a text holding one ("12.5"); nothing for anything else, blanks and non-finite.
std::optional<double> numArg(const Json& args, const char* key);
// The integer part of numArg.
std::optional<long long> intArg(const Json& args, const char* key);
// The text under key, trimmed ("" for absent or not a text).
std::string textArg(const Json& args, const char* key);
// True only for the JSON value true.
bool isTrue(const Json& args, const char* key);
// False only for the JSON value false.
bool notFalse(const Json& args, const char* key);
// The trimmed, non-blank texts of a list argument (anything else is skipped).
std::vector<std::string> textList(const Json& args, const char* key);

// The cloud client offered to tools, or null when the program runs without one.
std::shared_ptr<api::ApiClient> cloudClient(const ClientToolContext& ctx);
// The refusal of a paid tool while no cloud client is offered.
Json noCloudResult();

// {b64, ext} of a file read whole (64 MiB at most): the media record of a paid call's body.
Task<Json> aiMediaOfFile(const ClientToolContext& ctx, std::string path, std::string ext);

// The text rounded to `places` decimals, as a JSON number.
double roundTo(double value, int places);

}  // namespace rk::tools
