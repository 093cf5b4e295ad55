// The UI server: serves the packaged UI, the host script, media by byte range under /asset/, and
// the command/event WebSocket at /ws, on 127.0.0.1 with a per-launch token. It runs on its own
// thread and io_context; commands go into the engine's router, events come from its hub.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/ipc.h"
#include "shell/assets.h"
#include "shell/scopes.h"

namespace rk::host {

struct ServerState;

class UiServer {
 public:
  struct Options {
    ipc::CommandRouter& router;
    ipc::EventHub& events;
    const AssetStore& assets;
    std::vector<Scope> assetScopes;
    std::string version;
    // Told when a WebSocket session ends, so the engine stops counting it as attached.
    std::function<void(std::uint64_t session)> onSessionClosed;
    // Binary frames from the page (the monitor's playback pictures); ignored without one.
    std::function<void(std::uint64_t session, std::string_view frame)> onBinaryFrame;
    // The largest command frame accepted; file contents travel inside commands.
    std::size_t maxMessageBytes = std::size_t{256} << 20;
  };

  explicit UiServer(Options options);
  ~UiServer();
  UiServer(const UiServer&) = delete;
  UiServer& operator=(const UiServer&) = delete;

  // Binds 127.0.0.1 on a free port and starts listening; connections wait until start().
  // Throws std::system_error when the socket cannot be made.
  void open();
  // Serves on the server's own thread.
  void start();
  // Stops serving and joins the thread. Replies that arrive later are dropped.
  void stop();

  // Lets /asset/ serve this one file although it lies outside the asset scopes: media the user
  // linked in place from another volume. Safe from any thread.
  void allowLinkedFile(const std::string& path);

  // Queues one text frame to the page socket `session`, when it is still open. Any thread.
  void sendToSession(std::uint64_t session, std::string text);

  unsigned short port() const;
  const std::string& token() const;
  // http://127.0.0.1:<port>/?token=<token>: the one address that admits a new page.
  std::string address() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rk::host
