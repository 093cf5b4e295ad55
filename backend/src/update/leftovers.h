// What an update leaves beside the installed tree: the staging folder it unpacks into, which after
// the swap holds the previous tree until the new version has confirmed its start. Both are hidden
// siblings named ".<tree>.update-XXXXXX".
//
// The installer holds an exclusive lock (flock) on every tree it may still swap, for as long as it
// may swap it; the lock goes with the process, so a folder nobody holds belongs to a swap that is
// over or was cut short, and is removed.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>

#include "lib/unique_fd.h"

namespace rk::update {

// ".<name>.update-" for the tree folder <parent>/<name>.
std::string leftoverPrefix(const std::filesystem::path& tree);

// Takes the lock on a folder; an invalid descriptor when another process holds it or the folder
// cannot be opened (the reason is in errno).
UniqueFd holdFolder(const std::filesystem::path& folder);

// How long removeUpdateLeftovers waits for a folder that is held.
inline constexpr std::chrono::milliseconds kSkipHeld{0};
// An installer that just ended lets go of its locks as its process goes: a moment, not longer.
inline constexpr std::chrono::milliseconds kWaitForHolders{10'000};

// Removes the leftovers beside the tree that nobody holds, waiting up to `wait` for held ones.
// Answers how many it removed; never throws.
int removeUpdateLeftovers(const std::filesystem::path& tree, std::chrono::milliseconds wait);

}  // namespace rk::update
