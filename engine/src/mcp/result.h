// The shapes the bridge answers the host with: a tool call's result envelope, the error marker the
// host turns into a JSON-RPC error, and the small text conversions the bridge applies to what an
// agent sends (tool names, actions, ids) before it uses them.
#pragma once
#include <string>
#include <string_view>

#include "lib/json.h"

namespace rk::bridge {

// {content: [{type: "text", text}], isError}: a text value travels as it is, any other value as
// JSON indented by two spaces.
Json textResult(Json value, bool isError = false);

// {__mcpError: message}: answered to the client as a JSON-RPC error, never as a tool result.
Json bridgeError(const std::string& message);

// True exactly when the tool refused: an object whose `ok` is the boolean false.
bool isRefusal(const Json& result);

// The member as an agent's loosely typed value turned into text: a string as it is, a number in
// its shortest form, true/false/null spelled out, an array's elements joined by commas, an object
// as "[object Object]"; an absent member (or a container that is no object) gives "".
std::string memberText(const Json& container, const char* key);

// False for the values a loosely typed check treats as "not given": absent, null, "", 0, false.
bool isGiven(const Json& container, const char* key);

// Removes white space (Unicode spaces and line terminators) from both ends.
std::string trimText(std::string_view text);

// Percent-encodes every byte except ASCII letters, digits and - _ . ! ~ * ' ( ), so a project id
// stays one path segment of a route.
std::string encodeRouteSegment(std::string_view text);

}  // namespace rk::bridge
