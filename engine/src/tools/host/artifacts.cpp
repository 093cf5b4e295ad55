#include "tools/host/artifacts.h"

#include <filesystem>

#include "lib/utf8.h"

namespace rk::tools {

namespace {

namespace fsys = std::filesystem;

bool isInside(const fsys::path& path, const fsys::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Symbolic links are resolved before the containment check: a link inside the project that
// points elsewhere must not let the model read files outside it, nor learn whether they exist.
// The part of the path that exists is resolved; a missing rest is kept as written.
bool escapesThroughLinks(const std::string& abs, const std::string& projectDir) {
  std::error_code ec;
  const fsys::path target = fsys::weakly_canonical(abs, ec);
  if (ec) return true;
  fsys::path root = fsys::weakly_canonical(projectDir, ec);
  if (ec) root = fsys::path(projectDir).lexically_normal();
  return !isInside(target, root);
}

std::size_t countCodePoints(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The byte length of the first `count` code points of valid UTF-8.
std::size_t prefixBytes(const std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count) return i;
      ++seen;
    }
  }
  return text.size();
}

struct ReadOutcome {
  bool found = false;
  bool tooLarge = false;
  std::uint64_t size = 0;
  std::string text;
};

}  // namespace

Task<Json> readFileTool(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  const std::string given = textOf(args, "path_or_key");
  if (trim(given).empty()) co_return refusal("path_or_key is required");

  const auto abs = ctx->store.resolveWritable(given);
  if (!abs || escapesThroughLinks(*abs, ctx->store.projectDir())) {
    co_return refusal("path escapes the project or is invalid: " + given);
  }

  ProjectStoreAccess store = ctx->store;
  auto task = onWorker([store, path = *abs] {
    ReadOutcome out;
    if (!store.exists(path)) {
      // A file missing because the whole folder went away is not a wrong path.
      store.requireFolder();
      return out;
    }
    out.found = true;
    if (auto size = store.byteSize(path); size && *size > MAX_HEAP_READ_BYTES) {
      out.tooLarge = true;
      out.size = *size;
      return out;
    }
    // A binary file must not put bytes that are not UTF-8 into the JSON answer.
    out.text = decodeUtf8Lenient(store.readText(path));
    return out;
  });
  ReadOutcome read = co_await std::move(task);
  if (!read.found) co_return refusal("file not found: " + given);
  if (read.tooLarge) {
    co_return refusal("file is too large to read whole (" +
                      std::to_string(read.size / (1024 * 1024)) +
                      " MB; the limit is 64 MB): " + given);
  }

  const std::size_t total = countCodePoints(read.text);
  const bool truncated = total > READ_FILE_MAX_CHARS;
  if (truncated) read.text.resize(prefixBytes(read.text, READ_FILE_MAX_CHARS));
  co_return Json{{"ok", true},
                 {"path", ctx->store.toRef(*abs)},
                 {"content", std::move(read.text)},
                 {"truncated", truncated},
                 {"total_chars", total}};
}

void registerFileTools(ClientToolRegistry& registry) {
  registry.add("read_file", readFileTool);
}

}  // namespace rk::tools
