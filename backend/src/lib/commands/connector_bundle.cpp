/*
 * Picks the connector bundle for a port, rewriting the manifest inside the zip when it names
 * another one. connectorBundleFor() reads and compares the shipped manifest, then either returns
 * the shipped path or passes the edited text to writeWithManifest(). That function changes a
 * staging copy and renames it into place, so the shipped file is never modified.
 */
#include "lib/commands/connector_bundle.h"

#include <zip.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "lib/base36.h"
#include "lib/json.h"

namespace rk::host::commands {
namespace fs = std::filesystem;
namespace {

constexpr const char* MANIFEST = "manifest.json";
const Json::json_pointer PORT_IN_MANIFEST("/server/mcp_config/env/REELKITE_MCP_PORT");

// Discarding closes an archive without writing its changes, so an exception on the way out leaves
// the file on disk as it was.
struct ZipDiscard {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
using Zip = std::unique_ptr<zip_t, ZipDiscard>;

Zip openZip(const fs::path& path, int flags, const char* what) {
  int code = 0;
  Zip zip(zip_open(path.c_str(), flags, &code));
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied before zip_error_fini(), which may free the text it points to.
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error(std::string(what) + " (" + path.string() + "): " + text);
  }
  return zip;
}

// The manifest's text, or an empty text when the bundle has none that can be read.
std::string manifestText(zip_t* zip) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(zip, MANIFEST, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return {};
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(zip, MANIFEST, 0), &zip_fclose);
  std::string text(stat.size, '\0');
  // A failed or short read yields the empty text too, which the caller's parse then rejects.
  if (!file ||
      zip_fread(file.get(), text.data(), stat.size) != static_cast<zip_int64_t>(stat.size)) {
    return {};
  }
  return text;
}

// Writes `shipped` with `manifest` in place of its own as `target`, through a sibling renamed over
// it, so a client reading the bundle meanwhile never finds half of one.
void writeWithManifest(const fs::path& shipped, const std::string& manifest,
                       const fs::path& target) {
  // A sibling stays on the target's file system, which the rename needs to replace it in one step;
  // the random suffix keeps concurrent writers apart.
  const fs::path staging = target.string() + ".tmp-" + randomBase36(8);
  std::error_code ec;
  fs::copy_file(shipped, staging, fs::copy_options::overwrite_existing, ec);
  if (ec) throw std::runtime_error("could not write the connector bundle: " + ec.message());
  try {
    Zip zip = openZip(staging, 0, "could not write the connector bundle");
    const zip_int64_t index = zip_name_locate(zip.get(), MANIFEST, 0);
    // The final 0 leaves the buffer with the caller: libzip reads it during zip_close(), so
    // `manifest` must live until then.
    zip_source_t* source = zip_source_buffer(zip.get(), manifest.data(), manifest.size(), 0);
    if (index < 0 || !source ||
        zip_file_replace(zip.get(), static_cast<zip_uint64_t>(index), source, 0) < 0) {
      // A successful replace hands the source to libzip; after a failure it still belongs to this
      // function.
      if (source) zip_source_free(source);
      throw std::runtime_error(std::string("could not write the connector bundle: ") +
                               zip_strerror(zip.get()));
    }
    if (zip_close(zip.get()) < 0) {
      throw std::runtime_error(std::string("could not write the connector bundle: ") +
                               zip_strerror(zip.get()));
    }
    // A successful zip_close() has already freed the archive, so the deleter must not see it
    // again. After a failed close it still has to discard it.
    zip.release();
    fs::rename(staging, target);
  } catch (...) {
    // The error_code overload keeps a failed removal from replacing the original exception.
    fs::remove(staging, ec);
    throw;
  }
}

}  // namespace

fs::path connectorBundleFor(const fs::path& shipped, std::uint16_t port, const fs::path& folder) {
  Json manifest;
  {
    Zip zip = openZip(shipped, ZIP_RDONLY, "could not read the connector bundle");
    // With exceptions off, bad or empty text gives a discarded value, caught just below.
    manifest = Json::parse(manifestText(zip.get()), nullptr, false);
  }
  // Checked before indexing, because operator[] on a mutable value would create the missing
  // member.
  if (manifest.is_discarded() || !manifest.contains(PORT_IN_MANIFEST) ||
      !manifest[PORT_IN_MANIFEST].is_string()) {
    throw std::runtime_error("the connector bundle names no port (" + shipped.string() + ")");
  }
  const std::string named = std::to_string(port);
  // The manifest holds the port as a string, hence the comparison with decimal text. On a match,
  // `folder` isn't even created.
  if (manifest[PORT_IN_MANIFEST] == named) return shipped;
  manifest[PORT_IN_MANIFEST] = named;

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw std::runtime_error("could not write the connector bundle: " + ec.message());
  const fs::path target = folder / BUNDLE_FILE_NAME;
  writeWithManifest(shipped, manifest.dump(2) + "\n", target);
  return target;
}

}  // namespace rk::host::commands
