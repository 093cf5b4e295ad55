// The project thumbnail: the page captures the composited frame as a JPEG and the engine keeps it
// at internals/thumbnail.jpg for the project picker.
#pragma once
#include <string>

#include "lib/fs_like.h"
#include "store/store.h"

namespace rk::preview {

// A captured frame is capped at 480 pixels on its longest edge; anything this large is not one.
inline constexpr std::size_t MAX_THUMBNAIL_BYTES = 4 * 1024 * 1024;

// Writes the bytes to internals/thumbnail.jpg of the store's project. Refuses (false, nothing
// written) anything that is not a JPEG of at most MAX_THUMBNAIL_BYTES, so the page cannot leave
// other content where the picker loads an image from.
bool saveThumbnail(const ProjectStoreAccess& store, const Bytes& jpeg);

}  // namespace rk::preview
