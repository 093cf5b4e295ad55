// Registers a file a tool produced on disk (a capture, a download) as library media. The file is
// hashed as it streams wherever the store can do so, so no size of download is ever read into
// memory; without a streaming store, files up to the whole-file read limit are read.
#pragma once
#include <string>

#include "media/formats.h"
#include "tools/host/context.h"
#include "tools/import/register.h"

namespace rk::tools {

// keepSource: the file stays where it is (a copy is registered); otherwise it is moved.
Task<import::LibEntry> registerProducedFile(const ClientToolContext& ctx, std::string path,
                                            std::string filename, media::MediaKind kind,
                                            Json provenance, bool keepSource);

}  // namespace rk::tools
