// Which addresses the web tools may reach: http and https to public hosts only. A page or video
// fetched on the user's machine could otherwise read the user's router, a local service or a
// cloud metadata address and hand it to a model, so loopback, private, link-local and other
// non-public addresses are refused after the host name is resolved, and so is every address of
// this machine's own interfaces (a global one reaches a service bound to all interfaces). Addresses
// are read as a browser reads them (lib/web_address.h); every connection the helpers make goes
// through the egress proxy (egress_proxy.h), which applies the same rule to each one and connects
// only to the address it checked.
#pragma once
#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/web_address.h"

namespace rk::egress {

// Null when the address may be opened, else the sentence that says why not:
//   "url must be an http(s) address: <url>"
//   "refusing to open <host>: it is a loopback or private network address."
//   "could not resolve <host>."
// Blocking (name resolution): call it on the worker pool.
std::optional<std::string> refuseFetchUrl(const std::string& url);

// The addresses a parsed host may be reached at (port set), or the refusal sentence. An IP
// literal is judged as it is; a name is resolved once and refused when any answer is not public,
// so a name that mixes a public and a private answer cannot be steered to the private one.
struct AdmittedAddresses {
  std::vector<sockaddr_storage> addresses;
  std::string refusal;  // empty when addresses holds at least one
};
AdmittedAddresses admittedAddresses(const WebAddress& address);

// Test builds only: lets the web tools open the address 127.0.0.1 (not the rest of 127.0.0.0/8,
// not ::1, not "localhost"), so a test can serve its own pages and still see every other loopback
// form refused. Nothing in the program calls it: no command, preference or tool argument reaches
// it.
void admitLoopbackForTests(bool admit);

}  // namespace rk::egress
