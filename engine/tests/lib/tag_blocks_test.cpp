// A helper's description of its files loses their tags and keeps every other line as it was.
#include "lib/tag_blocks.h"

#include <gtest/gtest.h>

namespace rk {
namespace {

TEST(WithoutTagBlocks, DropsEveryTagAndChapterBlockAndKeepsTheRest) {
  // As ffmpeg describes a phone's take it could not encode: the file's tags (one running over two
  // lines), its chapters, a stream's handler naming the owner, and the output's copy of the tags.
  const std::string dump =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'media_0123':\n"
      "  Metadata:\n"
      "    major_brand     : qt  \n"
      "    title           : Boda en casa de Rosa Ibarra\n"
      "    comment         : Calle Olmo 14\n"
      "                    : segundo piso\n"
      "    com.apple.quicktime.location.ISO6709: -12.0464-077.0428+154.000/\n"
      "  Duration: 00:00:03.00, start: 0.000000, bitrate: 337 kb/s\n"
      "  Chapters:\n"
      "    Chapter #0:0: start 0.000000, end 1.000000\n"
      "      Metadata:\n"
      "        title           : Votos de Rosa Ibarra\n"
      "  Stream #0:0[0x1](und): Video: h264 (High), yuv420p, 160x120, 10 fps (default)\n"
      "      Metadata:\n"
      "        handler_name    : Core Media Video de Rosa Ibarra\n"
      "      Side data:\n"
      "        displaymatrix: rotation of -90.00 degrees\n"
      "\r\n"
      "[info] Output #0, mp4, to 'x.mp4':\n"
      "[info]   Metadata:\n"
      "[info]     artist          : Rosa Ibarra Quispe\r\n"
      "[info]   Stream #0:0: Video: h264\n"
      "[vost#0:0 @ 0x55d0] Unknown encoder 'nosuchcodec'\n"
      "Error: Metadata: is no header here\n"
      "  Metadata:";
  const std::string kept =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'media_0123':\n"
      "  Duration: 00:00:03.00, start: 0.000000, bitrate: 337 kb/s\n"
      "  Stream #0:0[0x1](und): Video: h264 (High), yuv420p, 160x120, 10 fps (default)\n"
      "      Side data:\n"
      "        displaymatrix: rotation of -90.00 degrees\n"
      "\r\n"
      "[info] Output #0, mp4, to 'x.mp4':\n"
      "[info]   Stream #0:0: Video: h264\n"
      "[vost#0:0 @ 0x55d0] Unknown encoder 'nosuchcodec'\n"
      "Error: Metadata: is no header here\n";
  EXPECT_EQ(withoutTagBlocks(dump), kept);
  EXPECT_EQ(withoutTagBlocks(kept), kept);
  EXPECT_EQ(withoutTagBlocks("no tags at all: title : x"), "no tags at all: title : x");
}

}  // namespace
}  // namespace rk
