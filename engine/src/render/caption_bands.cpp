/*
 * Builds the ffmpeg filter text that burns captions, wrapped in a matrix round trip where the
 * composite needs one.
 */
#include "render/caption_bands.h"

#include "render/colour_conform.h"
#include "render/frame_time.h"

namespace rk::render {

std::string captionBurn(const std::string& burns,
                        std::vector<std::pair<long long, long long>> shown,
                        const std::string& matrix, int fps) {
  const std::string when = framesExpr(std::move(shown), fps);
  if (matrix == "bt601" || when.empty()) return burns;
  // Both recodes share this one condition; if they differed, some frames would stay in the wrong
  // matrix.
  const std::string only = ":enable='" + when + "'";
  return matrixChange(matrix, "bt601") + only + "," + burns + "," + matrixChange("bt601", matrix) +
         only;
}

}  // namespace rk::render
