#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace rk::host {

AssetStore::AssetStore(PackagedAssets assets) : assets_(assets) {}

AssetStore::AssetStore(AssetStore&& other) noexcept
    : assets_(other.assets_), mu_(std::move(other.mu_)), decoded_(std::move(other.decoded_)) {}

const PackagedAsset* AssetStore::find(std::string_view path) const {
  for (const auto& entry : assets_.entries)
    if (entry.path == path) return &entry;
  return nullptr;
}

bool AssetStore::has(std::string_view path) const {
  return find(path) != nullptr;
}

std::optional<std::string> AssetStore::read(std::string_view path) const {
  const PackagedAsset* entry = find(path);
  if (!entry) return std::nullopt;
  {
    std::lock_guard lock(*mu_);
    if (auto it = decoded_.find(path); it != decoded_.end()) return *it->second;
  }
  auto bytes = std::make_shared<std::string>(entry->rawSize, '\0');
  std::size_t size = bytes->size();
  const auto status =
      BrotliDecoderDecompress(entry->size, reinterpret_cast<const uint8_t*>(entry->data), &size,
                              reinterpret_cast<uint8_t*>(bytes->data()));
  // The table is made at build time; a stream that does not decode is a broken build.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != entry->rawSize) {
    throw std::runtime_error("packaged asset " + std::string(path) + " is corrupt");
  }
  std::lock_guard lock(*mu_);
  decoded_.emplace(entry->path, bytes);
  return *bytes;
}

std::string_view mimeTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kTypes)
    if (known == ext) return type;
  if (ext == ".m4a") return "audio/mp4";
  if (ext == ".mov") return "video/quicktime";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace rk::host
