/*
 * Loads stored JSON documents through FsLike and sets aside bytes that would otherwise be lost.
 * readDocument gets the text, parses it and lets the shape judge it; the verdict decides whether
 * the file stays, is copied or is moved away. A failed read leaves as an exception, while a
 * failure to set bytes aside only turns a flag false.
 */
#include "lib/json_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace rk {

namespace {

// The clock's milliseconds, never the same twice in this process: two documents kept aside within
// one millisecond (two readers of one broken file on two threads) would otherwise share a name,
// and the second rename or write would replace the first copy's bytes.
std::int64_t uniqueNowMillis() {
  using namespace std::chrono;
  static std::atomic<std::int64_t> last{0};
  const std::int64_t now =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::int64_t seen = last.load();
  std::int64_t next = 0;
  do {
    // With last at 1000 and the clock at 1000 or set back, this gives 1001. A failed exchange
    // reloads seen, so the next round counts on from the other thread's value.
    next = std::max(now, seen + 1);
  } while (!last.compare_exchange_weak(seen, next));
  return next;
}

}  // namespace

std::string corruptAsidePath(const std::string& path) {
  return path + ".corrupt-" + std::to_string(uniqueNowMillis());
}

std::optional<std::string> readOwnedText(FsLike& fs, const std::string& path) {
  try {
    if (!fs.exists(path)) return std::nullopt;
    return fs.readTextFile(path);
  } catch (const FsError&) {
    // Passed on unchanged, so its error number survives; other exceptions become FsError so
    // callers have one type to catch.
    throw;
  } catch (const std::exception& e) {
    throw FsError(e.what());
  }
}

DocumentRead readDocument(FsLike& fs, const std::string& path, const Json& fallback,
                          const DocumentShape& shape) {
  const std::optional<std::string> text = readOwnedText(fs, path);
  if (!text) return {fallback, false};
  Json value;
  bool parsed = false;
  try {
    value = Json::parse(*text);
    parsed = true;
  } catch (const Json::parse_error&) {
  }
  // An empty shape must not be called, as std::function would throw, so any text that parses then
  // counts as Whole.
  const DocumentFit fit = !parsed ? DocumentFit::Unusable
                          : shape ? shape(value)
                                  : DocumentFit::Whole;
  switch (fit) {
    case DocumentFit::Whole:
      return {std::move(value), false, false};
    case DocumentFit::Repaired: {
      // The original text is kept, since the shape has already altered value in place.
      const bool kept = keepCorruptCopy(fs, path, *text);
      return {std::move(value), true, kept};
    }
    case DocumentFit::Unusable:
      break;
  }
  const bool kept = keepCorruptJson(fs, path, *text);
  return {fallback, true, kept};
}

Json readJsonOrRecover(FsLike& fs, const std::string& path, const Json& fallback) {
  return readDocument(fs, path, fallback).value;
}

bool keepCorruptJson(FsLike& fs, const std::string& path, const std::string& text) {
  const std::string aside = corruptAsidePath(path);
  try {
    if (fs.supports(FsOp::Rename)) {
      // After a rename nothing is left at path, so the next read finds the document missing; the
      // write below leaves the original there.
      fs.rename(path, aside);
    } else {
      fs.writeTextFile(aside, text);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool keepCorruptCopy(FsLike& fs, const std::string& path, const std::string& text) {
  // A document read again before anything rewrote it keeps one copy, not one per read.
  const std::size_t cut = path.find_last_of('/');
  const std::string folder = cut == std::string::npos ? std::string(".") : path.substr(0, cut);
  // For "a/b.json" the folder is "a" and the prefix "b.json.corrupt-"; a bare "b.json" is looked
  // for in ".".
  const std::string prefix = (cut == std::string::npos ? path : path.substr(cut + 1)) + ".corrupt-";
  if (fs.supports(FsOp::ReadDir)) {
    try {
      for (const auto& entry : fs.readDir(folder)) {
        if (entry.isDirectory || entry.name.rfind(prefix, 0) != 0) continue;
        try {
          if (fs.readTextFile(folder + "/" + entry.name) == text) return true;
        } catch (const std::exception&) {
        }
      }
    } catch (const std::exception&) {
    }
  }
  // Also reached when the scan failed or a copy could not be read: the worst result is a
  // duplicate, not lost bytes.
  try {
    fs.writeTextFile(corruptAsidePath(path), text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace rk
