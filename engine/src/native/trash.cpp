// trash_path: the freedesktop trash through GIO, so the user can restore the item from the
// desktop's trash.
#include <gio/gio.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "lib/system_error.h"
#include "native/native.h"

namespace rk::native {

namespace {

[[noreturn]] void trashFailure(const std::string& what) {
  throw NativeFailure("Error during a `trash` operation: " + what);
}

}  // namespace

void trash_path(const std::string& path) {
  refuseNulInPath(path);
  std::filesystem::path item(path);
  // A bare name such as "a.txt" has no parent folder to resolve, so the path is made absolute
  // before it is split below.
  if (item.is_relative()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) trashFailure("could not resolve " + path + ": " + systemErrorText(ec.value()));
    item = cwd / item;
  }
  // Drop a trailing slash so the last segment names the item itself.
  while (item.has_relative_path() && item.filename().empty()) item = item.parent_path();
  const std::string name = item.filename().string();
  // The root folder ends up with an empty name, and "." or ".." would stand for a folder other
  // than the one the text seems to name.
  if (name.empty() || name == "." || name == "..") {
    trashFailure(path + " names no file or folder that can be moved to the trash");
  }
  char resolved[PATH_MAX];
  // Only the folder is resolved, never the item. If the item is a symbolic link, resolving it too
  // would send the link's target to the trash instead of the link.
  if (::realpath(item.parent_path().c_str(), resolved) == nullptr) {
    trashFailure("could not resolve the folder of " + path + ": " + systemErrorText(errno));
  }
  const std::string canonical = (std::filesystem::path(resolved) / name).string();

  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(canonical.c_str()),
                                                         &g_object_unref);
  GError* error = nullptr;
  if (!g_file_trash(file.get(), nullptr, &error)) {
    // Copied before the error is freed, because trashFailure throws and nothing after it would
    // run.
    std::string message = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    trashFailure(message);
  }
}

}  // namespace rk::native
