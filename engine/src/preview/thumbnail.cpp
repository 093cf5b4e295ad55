#include "preview/thumbnail.h"

namespace rk::preview {

bool saveThumbnail(const ProjectStoreAccess& store, const Bytes& jpeg) {
  // SOI marker followed by the first segment's marker byte.
  if (jpeg.size() < 4 || jpeg.size() > MAX_THUMBNAIL_BYTES || jpeg[0] != 0xFF || jpeg[1] != 0xD8 ||
      jpeg[2] != 0xFF)
    return false;
  store.writeBytes(joinPath({store.projectDir(), std::string(INTERNAL_DIR), "thumbnail.jpg"}),
                   jpeg);
  return true;
}

}  // namespace rk::preview
