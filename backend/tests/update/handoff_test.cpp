// The MCP-client hand-offs: only install links are opened, and the connector bundle goes to the
// handler the desktop has for its type. xdg-mime, xdg-open and the client are stand-ins on PATH
// that record what they were given; gio is the system's.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "lib/commands/connector_bundle.h"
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

// Sets an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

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

TEST_F(Handoff, TheBundleGoesToTheHandlerTheCheckFound) {
  // A desktop whose MIME database does not know the bundle type (it would take the bundle for a
  // zip archive): the handler registered for the type is started with the bundle all the same,
  // and the desktop's opener is never asked.
  const fs::path data = dir.path() / "data";
  const ScopedEnv home("XDG_DATA_HOME", data.string());
  const ScopedEnv dirs("XDG_DATA_DIRS", (dir.path() / "system").string());
  script("xdg-open", "echo \"opener $1\" > " + log.string());
  script("claude", "echo \"$1\" > " + log.string());
  test::writeAll(data / "applications" / "claude-desktop.desktop",
                 "[Desktop Entry]\nType=Application\nName=Claude\nExec=" +
                     (bin / "claude").string() + " %f\nMimeType=application/x-mcpb;\n");

  // No handler, or one whose desktop entry is nowhere: the client is missing, whether or not the
  // bundle is.
  for (const char* answer : {"exit 0", "echo gone.desktop"}) {
    script("xdg-mime", answer);
    EXPECT_EQ(call("open_mcp_bundle", Json::object()),
              "Claude Desktop was not found. Install it, then try again.")
        << answer;
  }
  script("xdg-mime", "[ \"$3\" = application/x-mcpb ] && echo claude-desktop.desktop");
  const fs::path bundle = dir.path() / "resources" / "reelkite.mcpb";
  EXPECT_EQ(call("open_mcp_bundle", Json::object()),
            "the connector bundle is missing from this build (" + bundle.string() + ")");
  test::writeAll(bundle, "PK\x03\x04 a zip archive");
  if (::access("/usr/bin/gio", X_OK) != 0) GTEST_SKIP() << "no gio to launch desktop entries with";
  EXPECT_EQ(call("open_mcp_bundle", Json::object()), "null");
  EXPECT_EQ(opened(), bundle.string() + "\n");
}

// Every entry of a zip archive, by name.
std::map<std::string, std::string> entriesOf(const fs::path& archive) {
  std::map<std::string, std::string> entries;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, nullptr);
  if (!zip) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
    std::string bytes(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    zip_fread(file, bytes.data(), stat.size);
    zip_fclose(file);
    entries[stat.name] = std::move(bytes);
  }
  zip_discard(zip);
  return entries;
}

// The bundle the build packs is handed over as it is for the port its manifest names; for any
// other port, a copy whose manifest names that port and is otherwise the same, written again for
// each port asked for.
TEST(ConnectorBundle, NamesThePortTheServerUses) {
  const fs::path shipped = RK_CONNECTOR_BUNDLE;
  const Json::json_pointer port("/server/mcp_config/env/REELKITE_MCP_PORT");
  auto packed = entriesOf(shipped);
  ASSERT_TRUE(packed.count("manifest.json")) << shipped;
  const Json packedManifest = Json::parse(packed["manifest.json"]);
  packed.erase("manifest.json");
  const std::string packedPort = packedManifest[port];
  test::TempDir dir;
  const fs::path folder = dir.path() / "connector";

  EXPECT_EQ(connectorBundleFor(shipped, static_cast<std::uint16_t>(std::stoi(packedPort)), folder),
            shipped);
  EXPECT_FALSE(fs::exists(folder));

  for (std::uint16_t other : {19999, 20001}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(connectorBundleFor(shipped, other, folder), folder / "reelkite.mcpb");
    auto entries = entriesOf(folder / "reelkite.mcpb");
    Json manifest = Json::parse(entries["manifest.json"]);
    EXPECT_EQ(manifest[port], std::to_string(other));
    manifest[port] = packedPort;
    EXPECT_EQ(manifest, packedManifest) << "nothing else of the manifest changes";
    entries.erase("manifest.json");
    EXPECT_EQ(entries, packed) << "every other entry is the packed one";
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "nothing is left beside the bundle";
  }
}

}  // namespace
}  // namespace rk::host::commands
