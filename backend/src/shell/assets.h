// The UI's files, built into the executable: each stored brotli-compressed under its path from the
// page root ("/index.html"), decompressed when served.
#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rk::host {

struct PackagedAsset {
  std::string_view path;
  const char* data;     // brotli stream
  std::size_t size;     // compressed length
  std::size_t rawSize;  // length once decompressed
};

struct PackagedAssets {
  std::span<const PackagedAsset> entries;
  // Content-security-policy sources ('sha256-…') of the inline scripts of the packaged pages.
  std::span<const std::string_view> cspScriptHashes;
};

// The table generated at build time from frontend/dist (or the placeholder page).
PackagedAssets packagedAssets();

class AssetStore {
 public:
  explicit AssetStore(PackagedAssets assets);
  AssetStore(AssetStore&&) noexcept;

  bool has(std::string_view path) const;
  // The decompressed bytes of the file at path, or nothing when no such file is packaged.
  // Decompressed files are kept, so each is decoded once per process.
  std::optional<std::string> read(std::string_view path) const;
  std::span<const std::string_view> cspScriptHashes() const { return assets_.cspScriptHashes; }
  std::size_t size() const { return assets_.entries.size(); }

 private:
  const PackagedAsset* find(std::string_view path) const;

  PackagedAssets assets_;
  mutable std::unique_ptr<std::mutex> mu_ = std::make_unique<std::mutex>();
  mutable std::map<std::string_view, std::shared_ptr<const std::string>, std::less<>> decoded_;
};

// The Content-Type for a file name, by its extension.
std::string_view mimeTypeFor(std::string_view path);

}  // namespace rk::host
