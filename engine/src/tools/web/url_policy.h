// Which addresses the page tools may have the browser open: http and https to public hosts only.
// A page fetched on the user's machine could otherwise read the user's router, a local service
// or a cloud metadata address and hand it to a model, so loopback, private, link-local and other
// non-public addresses are refused after the host name is resolved.
#pragma once
#include <optional>
#include <string>

namespace rk::tools::web {

// Null when the browser may open the address, else the sentence that says why not:
//   "url must be an http(s) address: <url>"
//   "refusing to open <host>: it is a loopback or private network address."
//   "could not resolve <host>."
// Blocking (name resolution): call it on the worker pool.
std::optional<std::string> refuseFetchUrl(const std::string& url);

// Test builds only: lets the browser open loopback addresses (127.0.0.0/8, ::1, localhost), so a
// test can serve its own pages. Nothing in the program calls it: no command, preference or tool
// argument reaches it.
void admitLoopbackForTests(bool admit);

}  // namespace rk::tools::web
