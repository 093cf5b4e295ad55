// The web family: web_search, get_page and get_page_image, run through the browser helper from
// the user's own machine. Pages and captures are cached in the project (research/...); captures
// become library media the assistant can place.
//
//   web_search {query "tide tables", site "https://noaa.gov/x"} -> query "site:noaa.gov tide
//   tables" get_page {url "http://10.0.0.1/"} -> {ok false, error "refusing to open 10.0.0.1: ..."}
#pragma once
#include "tools/host/registry.h"

namespace rk::tools {

void registerWebTools(ClientToolRegistry& registry);

}  // namespace rk::tools
