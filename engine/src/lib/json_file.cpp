#include "lib/json_file.h"

#include <chrono>

namespace rk {

namespace {

std::int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string corruptAsidePath(const std::string& path) {
  return path + ".corrupt-" + std::to_string(nowMillis());
}

std::optional<std::string> readOwnedText(FsLike& fs, const std::string& path) {
  try {
    if (!fs.exists(path)) return std::nullopt;
    return fs.readTextFile(path);
  } catch (const FsError&) {
    throw;
  } catch (const std::exception& e) {
    throw FsError(e.what());
  }
}

Json readJsonOrRecover(FsLike& fs, const std::string& path, const Json& fallback) {
  const std::optional<std::string> text = readOwnedText(fs, path);
  if (!text) return fallback;
  try {
    return Json::parse(*text);
  } catch (const Json::parse_error&) {
  }
  keepCorruptJson(fs, path, *text);
  return fallback;
}

bool keepCorruptJson(FsLike& fs, const std::string& path, const std::string& text) {
  const std::string aside = corruptAsidePath(path);
  try {
    if (fs.supports(FsOp::Rename)) {
      fs.rename(path, aside);
    } else {
      fs.writeTextFile(aside, text);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace rk
