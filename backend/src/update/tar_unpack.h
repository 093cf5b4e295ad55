// Unpacks a gzip-compressed tar archive into an empty folder. Every entry must land inside that
// folder: absolute names, ".." components, links whose targets leave the folder (or that would be
// reached through another link) and entries of any other kind (devices, pipes) are refused, and
// the refusal names the entry. Links are made last, so no file is ever written through one.
#pragma once
#include <filesystem>

namespace rk::update {

// Throws UpdateError; what was unpacked before a failure stays for the caller to remove.
void unpackTarGz(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace rk::update
