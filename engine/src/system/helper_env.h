// The environment every helper program starts with. The editor writes it instead of handing on
// its own unchanged: proxy variables (http_proxy, no_proxy, ALL_PROXY and the rest) would send a
// helper around the egress proxy or let it resolve names itself, so none of them is passed on.
#pragma once
#include <string>
#include <vector>

namespace rk {

// The editor's environment as "NAME=value" entries without any variable whose name ends in
// "_proxy" in any case; PATH is set when the editor has none.
std::vector<std::string> helperEnvironment();

}  // namespace rk
