// The network the fetching helpers (yt-dlp with the ffmpeg it starts, the browser helper) run
// in: a network namespace of the editor's own that holds a loopback interface and, on it, one
// listening socket the editor serves (the egress proxy). Whatever a helper or its children try
// (rtsp, rtmp, raw TCP, UDP, their own name lookups), no other address routes and no other port
// answers, so the proxy is the only way out. Nothing outside the editor can reach that socket.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rk {

struct HelperNetwork {
  int listener = -1;       // listening on 127.0.0.1:port inside the namespace; the caller owns it
  std::uint16_t port = 0;  // its port
  std::string error;       // why no namespace could be made (listener is -1)
};

// Makes the namespace (once per process; later calls answer the same listener, or the error).
HelperNetwork openHelperNetwork();

// A RunOptions::launchThrough: the command line that starts the program inside the namespace.
// Throws when there is none.
std::vector<std::string> insideHelperNetwork(const std::string& program,
                                             const std::vector<std::string>& args);

}  // namespace rk
