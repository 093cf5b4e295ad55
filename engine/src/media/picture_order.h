// The order a video's pictures are decoded in against the order they are shown in, over a stretch
// of the file, as a stream copy meets them: what a copy must keep so that the pictures it shows
// run on without a gap (render::copyPictures). Blocking: call it on the worker pool.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "system/command.h"

namespace rk::media {

// The times the first video stream's pictures are shown at (the stream's own clock), in the
// order they are decoded, from the key frame a read aimed at `fromSec` lands on (a seek to the last
// key frame at or before it, as ffmpeg's; from the first picture without one) up to `toSec`.
// Packets are read without decoding where the container stores the times pictures are shown at;
// where it stores only the order of decoding (`decodeOrderOnly`, pictures `tickSec` apart), the
// stretch is decoded to learn the order the pictures come out in. Nothing when the read fails,
// does not start at a key frame or leaves a picture's time unknown.
std::optional<std::vector<double>> shownInDecodeOrder(CommandRunner& runner,
                                                      const std::string& path,
                                                      std::optional<double> fromSec, double toSec,
                                                      bool decodeOrderOnly, double tickSec);

// Where the first video stream's pictures from the last key frame at or before `fromSec` up to
// `toSec` end, on the stream's own clock (the latest time plus its duration); nothing when none is
// read. Read up to the file's end, it is where the picture ends, which may lie well before the end
// of the file's sound (an encoder's padding, a camera's file).
std::optional<double> pictureEndSec(CommandRunner& runner, const std::string& path, double fromSec,
                                    double toSec);

}  // namespace rk::media
