// How a source is read into an ffmpeg run on the clock the export reads it by: its timing probe,
// the key frames of containers without an index of them, and the render's read plan
// (render/source_read.h) together, for every door that reads a source: the export's clips, the
// looking tools' stills, the vision models' re-encodes of a stretch, cuts, the preview's sound
// windows and the transcription's sound.
//
// Source times count from the video stream's first frame; the key-frame reads (media/key_frames.h)
// count on the stream's own clock, and these convert between the two. Blocking where they read:
// call them on the worker pool.
#pragma once
#include <optional>
#include <string>

#include "render/source_read.h"
#include "system/command.h"

namespace rk::media {

// The decode time, in source seconds, of the source's last key frame at or before a source time,
// read from the file when no earlier read covers it (media::keyFrameBefore).
std::optional<double> sourceKeyFrameBefore(CommandRunner& runner, const std::string& path,
                                           const render::SourceReading& reading, double sourceSec);
// The same from what earlier reads found, without reading.
std::optional<double> knownSourceKeyFrameBefore(const std::string& path,
                                                const render::SourceReading& reading,
                                                double sourceSec);

// How a stretch of a source is read (render::planWindowRead), with its timing from the shared
// probe and the key frame read from the file where its container has no index of them.
render::WindowRead sourceWindowRead(CommandRunner& runner, const std::string& path, double startSec,
                                    std::optional<double> endSec);

// The source's timing from the shared probe; nothing for a file without a picture.
std::optional<render::SourceReading> sourceReading(CommandRunner& runner, const std::string& path);

// How a stream copy cuts a source from `startSec` to `endSec` (render::planCopyRead): a picture
// that reorders ends where its packets show every picture asked for without a gap, read from the
// file. Nothing where the container keeps no index of key frames.
std::optional<render::CopyRead> sourceCopyRead(CommandRunner& runner, const std::string& path,
                                               double startSec, double endSec);

// How a stretch of a source's sound is read (render::planSoundRead), on its picture's clock.
render::SoundRead sourceSoundRead(CommandRunner& runner, const std::string& path, double startSec,
                                  std::optional<double> endSec);

}  // namespace rk::media
