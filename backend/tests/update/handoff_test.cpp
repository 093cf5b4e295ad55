// The MCP-client hand-offs: only install links are opened, and the connector bundle goes to the
// desktop's handler. xdg-mime and xdg-open are stand-ins on PATH that record what they were given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "lib/commands/update_commands.h"
#include "support.h"

namespace rk::host::commands {
namespace {
namespace fs = std::filesystem;

TEST(InstallLink, OnlyTheThreeFormsAreAccepted) {
  for (const char* url : {"vscode:mcp/install?%7B%22name%22%3A%22reelkite%22%7D",
                          "vscode-insiders:mcp/install?anything",
                          "https://cursor.com/en/install-mcp?name=reelkite&config=e30%3D"}) {
    EXPECT_TRUE(isMcpInstallLink(url)) << url;
  }
  for (const char* url :
       {"VSCODE:mcp/install?x", "vscode:mcp/install", "vscode://mcp/install?x", "", "/etc/passwd",
        "http://cursor.com/en/install-mcp?x", "https://cursor.com.evil.test/en/install-mcp?x",
        "https://cursor.com/en/install-mcp", "file:///home/u/x"}) {
    EXPECT_FALSE(isMcpInstallLink(url)) << url;
  }
}

class Handoff : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = dir.path() / "bin";
    log = dir.path() / "opened.txt";
    savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    UpdateCommandContext context;
    context.runtime = [](std::function<void()> work) { work(); };
    context.resourceDir = [this] { return dir.path(); };
    registerUpdateCommands(router, std::move(context));
  }
  void TearDown() override { setenv("PATH", savedPath.c_str(), 1); }

  void script(const std::string& name, const std::string& body) {
    test::writeAll(bin / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(bin / name, fs::perms(0755));
  }
  std::string call(const std::string& name, Json args) {
    ipc::CommandResult result;
    router.dispatch(ipc::Call{name, std::move(args), {}, 0},
                    [&](ipc::CommandResult r) { result = std::move(r); });
    if (auto* error = std::get_if<ipc::CommandError>(&result)) return error->message;
    return std::get<Json>(result).dump();
  }
  std::string opened() {
    for (int i = 0; i < 100 && test::readAll(log).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return test::readAll(log);
  }

  test::TempDir dir;
  fs::path bin, log;
  std::string savedPath;
  ipc::CommandRouter router;
};

TEST_F(Handoff, OpensInstallLinksAndRefusesAnythingElse) {
  script("xdg-open", "echo \"$1\" > " + log.string());
  EXPECT_EQ(call("open_install_link", {{"url", "file:///etc/passwd"}}),
            "refused: not an MCP install link");
  EXPECT_EQ(call("open_install_link", Json::object())
                .rfind("invalid args `url` for command `open_install_link`", 0),
            0u);
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(call("open_install_link", {{"url", "vscode:mcp/install?%7B%7D"}}), "null");
  EXPECT_EQ(opened(), "vscode:mcp/install?%7B%7D\n");
}

TEST_F(Handoff, TheBundleGoesToItsHandler) {
  script("xdg-open", "echo \"$1\" > " + log.string());
  // No handler: the client is missing, whether or not the bundle is.
  script("xdg-mime", "exit 0");
  EXPECT_EQ(call("open_mcp_bundle", Json::object()),
            "Claude Desktop was not found. Install it, then try again.");
  script("xdg-mime", "[ \"$3\" = application/x-mcpb ] && echo claude-desktop.desktop");
  const fs::path bundle = dir.path() / "resources" / "reelkite.mcpb";
  EXPECT_EQ(call("open_mcp_bundle", Json::object()),
            "the connector bundle is missing from this build (" + bundle.string() + ")");
  test::writeAll(bundle, "bundle");
  EXPECT_EQ(call("open_mcp_bundle", Json::object()), "null");
  EXPECT_EQ(opened(), bundle.string() + "\n");
}

}  // namespace
}  // namespace rk::host::commands
