// Where the key frames of a video lie, for containers without an index of them (transport and
// program streams, raw DV, Y4M, MXF): a seek there lands on a packet by its timestamp, and nothing
// before the next key frame decodes, so a read must start before the last key frame at or before
// the first frame it needs. The packets around a time are read (no picture is decoded), and what
// was read is kept per version of the file, so a monitor seeking about a clip reads each stretch
// of the file once.
//
// Times are the stream's own, as ffprobe prints them (a transport stream's start at 1.4 s
// included). Thread-safe; `keyFrameBefore` blocks, so call it on the worker pool.
#pragma once
#include <optional>
#include <string>

#include "system/command.h"

namespace rk::media {

// The decode time of the last key frame at or before `seconds` in the first video stream, read
// from the file when no earlier read covers it; minus infinity when no key frame precedes it (the
// read starts at the beginning), nothing when the packets cannot be read.
std::optional<double> keyFrameBefore(CommandRunner& runner, const std::string& path,
                                     double seconds);

// The same from what earlier reads found, without reading; nothing when they do not cover it.
std::optional<double> knownKeyFrameBefore(const std::string& path, double seconds);

}  // namespace rk::media
