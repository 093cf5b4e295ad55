// The application's names. BRAND holds the names people read (changing them moves nothing on
// disk); IDENTITY holds the names that the operating system, the updater and existing
// installations match on: changing one of those is a migration, not a rename. The packaged
// configuration, the window title and the installer carry copies that must agree with these.
#pragma once
#include <array>
#include <string_view>

namespace rk {

struct Brand {
  std::string_view displayName;
  std::string_view tagline;
  std::string_view productName;
  std::string_view packageInfix;
  std::string_view mcpServerName;
};

inline constexpr Brand BRAND{
    .displayName = "ReelKite",
    .tagline = "AI video editor",
    .productName = "reelkite",
    .packageInfix = "reelkite",
    .mcpServerName = "reelkite",
};

struct Identity {
  std::string_view bundleIdentifier;
  // The data root is this folder under the per-user data folder.
  std::string_view dataFolder;
  // Every data-folder name ever used, oldest last; only ever appended.
  std::array<std::string_view, 1> legacyDataFolders;
  // Every product name the application was installed under; only ever appended.
  std::array<std::string_view, 1> legacyProductNames;
  // File-name prefix of the helper programs shipped beside the executable.
  std::string_view sidecarPrefix;
  // Prefix of the deployment's environment variable names.
  std::string_view envPrefix;
};

inline constexpr Identity IDENTITY{
    .bundleIdentifier = "com.tavro.app",
    .dataFolder = "ReelKite",
    .legacyDataFolders = {"Tavro"},
    .legacyProductNames = {"tavro"},
    .sidecarPrefix = "reelkite",
    .envPrefix = "TAVRO",
};

// Project bundles are named `<name>.reelkite.zip`.
inline constexpr std::string_view PACKAGE_EXT = "reelkite.zip";
static_assert(PACKAGE_EXT.substr(0, BRAND.packageInfix.size()) == BRAND.packageInfix);

}  // namespace rk
