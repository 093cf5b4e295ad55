#include "update/installer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <map>

#include "api/http.h"
#include "lib/process.h"
#include "lib/system_error.h"
#include "lib/unique_fd.h"
#include "update/health.h"
#include "update/launch.h"
#include "update/leftovers.h"
#include "update/minisign.h"
#include "update/tar_unpack.h"

namespace rk::update {
namespace fs = std::filesystem;
namespace {

// Removes a path when it goes out of scope, unless released.
class Cleanup {
 public:
  explicit Cleanup(fs::path path) : path_(std::move(path)) {}
  ~Cleanup() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  void release() { path_.clear(); }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

 private:
  fs::path path_;
};

fs::path spoolPackage(const UpdaterSettings& settings, const UpdateRecord& record,
                      AbortSignal* signal, std::unique_ptr<Cleanup>& cleanup) {
  std::string pattern = (fs::temp_directory_path() / "reelkite-update-XXXXXX.tar.gz").string();
  UniqueFd fd(::mkstemps(pattern.data(), 7));
  if (!fd.valid()) throw UpdateError(systemErrorText(errno));
  ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
  fs::path spool(pattern);
  cleanup = std::make_unique<Cleanup>(spool);

  api::HttpRequest request;
  request.url = record.url;
  request.headers = {{"Accept", "application/octet-stream"},
                     {"User-Agent", userAgent(record.currentVersion)}};
  request.maxRedirects = 5;
  (void)settings;
  api::HttpResponse response;
  try {
    response = api::performHttp(request, signal, [&fd](std::string_view chunk) {
      std::size_t written = 0;
      while (written < chunk.size()) {
        const ssize_t n = ::write(fd.get(), chunk.data() + written, chunk.size() - written);
        if (n < 0) {
          if (errno == EINTR) continue;
          throw UpdateError(systemErrorText(errno));
        }
        written += static_cast<std::size_t>(n);
      }
    });
  } catch (const UpdateError&) {
    throw;
  } catch (const std::exception& e) {
    throw UpdateError(e.what());
  }
  if (!response.ok()) {
    throw UpdateError("`Download request failed with status: " + std::to_string(response.status) +
                      " " + reasonPhrase(response.status) + "`");
  }
  if (::fsync(fd.get()) != 0) throw UpdateError(systemErrorText(errno));
  return spool;
}

bool isGzip(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char magic[2] = {0, 0};
  in.read(reinterpret_cast<char*>(magic), 2);
  return in.gcount() == 2 && magic[0] == 0x1F && magic[1] == 0x8B;
}

// Exchanges two folders in one step where the file system can; else two renames, the first
// undone when the second fails.
void swapFolders(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) throw UpdateError(systemErrorText(errno));
  fs::path parked = b;
  parked += ".swap";
  if (::rename(b.c_str(), parked.c_str()) != 0) throw UpdateError(systemErrorText(errno));
  if (::rename(a.c_str(), b.c_str()) != 0) {
    const int code = errno;
    ::rename(parked.c_str(), b.c_str());
    throw UpdateError(systemErrorText(code));
  }
  if (::rename(parked.c_str(), a.c_str()) != 0) throw UpdateError(systemErrorText(errno));
}

// Puts the previous tree back in place; the staging folder then holds the new one (removed with
// it). Both trees are complete at every step: when the swap fails, the new tree stays installed
// and the previous one is kept beside it rather than deleted.
void restorePrevious(const fs::path& staging, const fs::path& base, Cleanup& stagingCleanup) {
  try {
    swapFolders(staging, base);
  } catch (const UpdateError& e) {
    stagingCleanup.release();
    throw UpdateError(std::string("the new version failed and the previous one could not be put "
                                  "back: ") +
                      e.what());
  }
}

// Waits for "ok" from the new program. False when it closed the pipe without it (it exited), the
// limit passed, or this program is shutting down.
bool confirmedInTime(int fd, std::chrono::milliseconds limit, AbortSignal* signal) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string said;
  for (;;) {
    if (signal && signal->aborted()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (ready == 0) continue;
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    said.append(buf, static_cast<std::size_t>(n));
    if (said.find("ok") != std::string::npos) return true;
  }
}

// Ends a new program that failed to confirm, with everything it started, and collects it.
void stopProgram(pid_t pid) {
  try {
    killProcessTree(pid);
  } catch (const std::exception&) {
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

const char* const FAILED_START =
    "The new version did not start properly, so the previous version was restored.";

std::string reasonPhrase(int status) {
  static const std::map<int, const char*> phrases{{100, "Continue"},
                                                  {101, "Switching Protocols"},
                                                  {200, "OK"},
                                                  {201, "Created"},
                                                  {202, "Accepted"},
                                                  {203, "Non Authoritative Information"},
                                                  {204, "No Content"},
                                                  {205, "Reset Content"},
                                                  {206, "Partial Content"},
                                                  {300, "Multiple Choices"},
                                                  {301, "Moved Permanently"},
                                                  {302, "Found"},
                                                  {303, "See Other"},
                                                  {304, "Not Modified"},
                                                  {305, "Use Proxy"},
                                                  {307, "Temporary Redirect"},
                                                  {308, "Permanent Redirect"},
                                                  {400, "Bad Request"},
                                                  {401, "Unauthorized"},
                                                  {402, "Payment Required"},
                                                  {403, "Forbidden"},
                                                  {404, "Not Found"},
                                                  {405, "Method Not Allowed"},
                                                  {406, "Not Acceptable"},
                                                  {407, "Proxy Authentication Required"},
                                                  {408, "Request Timeout"},
                                                  {409, "Conflict"},
                                                  {410, "Gone"},
                                                  {411, "Length Required"},
                                                  {412, "Precondition Failed"},
                                                  {413, "Payload Too Large"},
                                                  {414, "URI Too Long"},
                                                  {415, "Unsupported Media Type"},
                                                  {416, "Range Not Satisfiable"},
                                                  {417, "Expectation Failed"},
                                                  {418, "I'm a teapot"},
                                                  {421, "Misdirected Request"},
                                                  {422, "Unprocessable Entity"},
                                                  {423, "Locked"},
                                                  {424, "Failed Dependency"},
                                                  {426, "Upgrade Required"},
                                                  {428, "Precondition Required"},
                                                  {429, "Too Many Requests"},
                                                  {431, "Request Header Fields Too Large"},
                                                  {451, "Unavailable For Legal Reasons"},
                                                  {500, "Internal Server Error"},
                                                  {501, "Not Implemented"},
                                                  {502, "Bad Gateway"},
                                                  {503, "Service Unavailable"},
                                                  {504, "Gateway Timeout"},
                                                  {505, "HTTP Version Not Supported"},
                                                  {506, "Variant Also Negotiates"},
                                                  {507, "Insufficient Storage"},
                                                  {508, "Loop Detected"},
                                                  {510, "Not Extended"},
                                                  {511, "Network Authentication Required"}};
  auto it = phrases.find(status);
  return it == phrases.end() ? "<unknown status code>" : it->second;
}

InstalledTree runningTree() {
  InstalledTree tree;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw UpdateError(systemErrorText(ec.value()));
  if (!exe.has_parent_path())
    throw UpdateError("Failed to determine updater package extract path.");
  tree.folder = exe.parent_path();
  tree.program = exe.filename().string();
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first) tree.args.push_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
  return tree;
}

pid_t downloadAndInstall(const UpdaterSettings& settings, const UpdateRecord& record,
                         const InstalledTree& tree, AbortSignal* signal, const HandOver& handOver) {
  // The whole folder is exchanged: it must be the application's own tree (its resources beside
  // the program), never a shared folder such as /usr/bin that a bare copy was put in.
  std::error_code treeEc;
  if (!fs::is_directory(tree.folder / "resources", treeEc)) {
    throw UpdateError("this copy is not in its own application folder (" + tree.folder.string() +
                      "), so it cannot replace itself");
  }
  std::unique_ptr<Cleanup> spoolCleanup;
  const fs::path spool = spoolPackage(settings, record, signal, spoolCleanup);

  // Nothing of the package is looked at, let alone unpacked, before its signature holds.
  try {
    verifyMinisignFile(settings.pubkey, record.signature, spool);
  } catch (const SignatureError& e) {
    throw UpdateError(e.what());
  }
  if (!isGzip(spool)) throw UpdateError("invalid updater binary format");

  // Beside the running tree, so the swap is a rename on one file system.
  const fs::path folder = tree.folder.lexically_normal();
  const fs::path base = folder.filename().empty() ? folder.parent_path() : folder;
  // Both trees stay locked while this process may still swap them, so another start never takes
  // either for a leftover; the locks go with this process, whenever it ends.
  UniqueFd baseHold = holdFolder(base);
  if (!baseHold.valid()) {
    throw UpdateError(errno == EWOULDBLOCK ? "an update is already being installed"
                                           : systemErrorText(errno));
  }
  removeUpdateLeftovers(base, kSkipHeld);
  std::string pattern = (base.parent_path() / (leftoverPrefix(base) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw UpdateError(systemErrorText(errno));
  const fs::path staging(pattern);
  Cleanup stagingCleanup(staging);
  UniqueFd stagingHold = holdFolder(staging);
  if (!stagingHold.valid()) throw UpdateError(systemErrorText(errno));

  unpackTarGz(spool, staging);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(staging / tree.program, ec))) {
    throw UpdateError("binary for the current target not found in the archive");
  }
  fs::permissions(staging, fs::status(base, ec).permissions(), ec);
  // The new tree is on disk before it takes the installed tree's name: a power cut after the
  // swap must not leave truncated files installed with nobody left to roll back.
  if (::syncfs(stagingHold.get()) != 0) throw UpdateError(systemErrorText(errno));

  swapFolders(staging, base);
  if (UniqueFd parent(::open(base.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      parent.valid()) {
    ::fsync(parent.get());
  }
  // From here the staging folder holds the old tree, until the new program has proven itself.
  int health[2];
  if (::pipe2(health, O_CLOEXEC) != 0) {
    const int code = errno;
    restorePrevious(staging, base, stagingCleanup);
    throw UpdateError(systemErrorText(code));
  }
  UniqueFd healthRead(health[0]);
  if (handOver.release) handOver.release();
  pid_t pid = 0;
  try {
    pid = startDetachedWithFd((base / tree.program).string(), tree.args, health[1],
                              HEALTH_FD_VARIABLE);
  } catch (const std::runtime_error& e) {
    ::close(health[1]);
    restorePrevious(staging, base, stagingCleanup);
    if (handOver.resume) handOver.resume();
    throw UpdateError(std::string("the new version could not be started: ") + e.what());
  }
  ::close(health[1]);
  if (!confirmedInTime(healthRead.get(), handOver.healthLimit, signal)) {
    stopProgram(pid);
    restorePrevious(staging, base, stagingCleanup);
    if (handOver.resume) handOver.resume();
    throw UpdateError(FAILED_START);
  }
  reapInBackground(pid);
  // The previous tree goes while this side still holds it; only then do the locks and the pipe
  // close, which tells the new version that nobody will roll back any more.
  std::error_code removeEc;
  fs::remove_all(staging, removeEc);
  stagingCleanup.release();
  stagingHold.reset();
  baseHold.reset();
  healthRead.reset();
  return pid;
}

bool rollBackFailedStart() {
  const char* named = std::getenv(HEALTH_FD_VARIABLE);
  if (!named || !*named) return false;
  char* end = nullptr;
  const long fd = std::strtol(named, &end, 10);
  if (*end != '\0' || fd < 3 || fd > 1'000'000) return false;
  // An installer still reading the pipe sees this program end and rolls back itself.
  pollfd p{static_cast<int>(fd), 0, 0};
  if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLERR | POLLNVAL))) return false;
  try {
    const InstalledTree tree = runningTree();
    const fs::path base = tree.folder.lexically_normal();
    UniqueFd baseHold = holdFolder(base);
    if (!baseHold.valid()) return false;
    // The previous tree: the newest leftover nobody holds.
    const std::string prefix = leftoverPrefix(base);
    fs::path previous;
    UniqueFd previousHold;
    fs::file_time_type newest{};
    std::error_code ec;
    for (fs::directory_iterator it(base.parent_path(), ec), last; !ec && it != last;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code typeEc;
      if (name.rfind(prefix, 0) != 0 || !fs::is_directory(it->symlink_status(typeEc))) continue;
      if (!fs::exists(it->path() / tree.program, typeEc)) continue;
      const auto when = fs::last_write_time(it->path(), typeEc);
      if (!previous.empty() && when <= newest) continue;
      UniqueFd held = holdFolder(it->path());
      if (!held.valid()) continue;
      previous = it->path();
      previousHold = std::move(held);
      newest = when;
    }
    if (previous.empty()) return false;
    swapFolders(previous, base);
    std::cerr << "reelkite: the new version did not start; the previous version was restored\n";
    fs::remove_all(previous, ec);
    ::unsetenv(HEALTH_FD_VARIABLE);
    reapInBackground(startDetached((base / tree.program).string(), tree.args, false));
    return true;
  } catch (const std::exception& e) {
    std::cerr << "reelkite: the previous version could not be restored: " << e.what() << "\n";
    return false;
  }
}

}  // namespace rk::update
