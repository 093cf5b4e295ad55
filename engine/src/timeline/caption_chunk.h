// Turning timed spoken words into caption-sized phrases, then making their spans placeable on one
// track. Two stages in two units: which words belong together (source seconds), then where the
// placed captions start and end (project frames). Every word survives, in order: captions that
// silently drop a word are worse than none.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "timeline/model.h"

namespace rk::timeline {

struct CaptionWord {
  std::string text;
  double start = 0, end = 0;  // source seconds
};

struct CaptionPhrase {
  std::string text;  // the words joined by one blank
  double start = 0, end = 0;
  std::vector<CaptionWord> words;
};

// Each cap applies only when above 0 (its integer part). Characters count blanks and are UTF-16
// units, as the editor counts them.
struct ChunkOptions {
  std::optional<double> maxWords, maxCharacters;
};

struct CaptionSpan {
  Frame in = 0, out = 0;
  friend bool operator==(const CaptionSpan&, const CaptionSpan&) = default;
};

struct FitOptions {
  // Close a silence up to this many frames by holding the earlier caption, and hold the last
  // caption this long; 0 disables both.
  double maxGapFrames = 0;
  // Nothing extends past this frame: the end of the speech's own clip.
  Frame limit = 0;
};

// A word ending in . ! ? or … (optionally followed by one of " ' ) ]).
bool isSentenceEnd(const std::string& word);

// Phrases of whole words. A phrase closes before a word that would break a cap and after a
// sentence end; a word longer than the character cap still gets a phrase of its own.
//   "Hi." "there" "friend" -> ["Hi."] ["there friend"]
std::vector<CaptionPhrase> chunkWords(const std::vector<CaptionWord>& words,
                                      const ChunkOptions& options = {});

// Spans in timeline order made placeable on one track: rounded to frames, at least one frame,
// never overlapping (the caption already on screen is cut back; spoken words never move), short
// silences bridged, and nothing past the limit.
//   0..10, 12..20 with gap 5, limit 100 -> 0..12, 12..25
std::vector<CaptionSpan> fitSpans(const std::vector<std::pair<double, double>>& spans,
                                  const FitOptions& options);

}  // namespace rk::timeline
