// State shared by the UI server's listener and its sessions (internal to the shell).
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/ipc.h"
#include "shell/assets.h"
#include "shell/scopes.h"

namespace rk::host {

class WsSession;

// HTTP connections the server holds at once, each a descriptor. Only the window's page talks to
// this server, with a handful at a time; past the cap a new connection is closed at once, so idle
// connections from some other local process can never take the descriptors the editor's files and
// the MCP server need. A page's WebSocket, once upgraded, no longer counts.
inline constexpr std::size_t MAX_UI_CONNECTIONS = 64;

struct ServerState {
  ServerState(ipc::CommandRouter& router, ipc::EventHub& events, const AssetStore& assets)
      : router(router), events(events), assets(assets) {}

  ipc::CommandRouter& router;
  ipc::EventHub& events;
  const AssetStore& assets;
  std::vector<Scope> assetScopes;
  std::string version;
  std::function<void(std::uint64_t)> onSessionClosed;
  std::function<void(std::uint64_t, std::string_view)> onBinaryFrame;
  std::size_t maxMessageBytes = 0;

  std::string token;  // 64 lower-case hex digits, new at every launch
  unsigned short port = 0;
  std::string csp;

  std::mutex mu;
  std::map<std::uint64_t, std::weak_ptr<WsSession>> sessions;

  // Linked media outside the asset scopes (another volume), allowed one file at a time: each
  // path is resolved when it is allowed, so a request must resolve to exactly that file.
  mutable std::mutex linkedMu;
  std::set<std::filesystem::path> linkedFiles;
  bool linkedFileAllowed(const std::filesystem::path& resolved) const {
    std::lock_guard lock(linkedMu);
    return linkedFiles.count(resolved) > 0;
  }
  std::atomic<std::uint64_t> nextSession{1};
  std::atomic<std::size_t> httpConnections{0};

  // The Host header must name this server on the loopback address.
  bool hostAllowed(std::string_view host) const;
  // A WebSocket must come from this server's own page.
  bool originAllowed(std::string_view origin) const;
  // Constant-time comparison with the token.
  bool tokenMatches(std::string_view candidate) const;
  // True when a Cookie header carries rk_token=<token>.
  bool cookieCarriesToken(std::string_view cookieHeader) const;
};

// A new random token: 32 bytes from the system's CSPRNG, as hex.
std::string newToken();

}  // namespace rk::host
