/*
 * Classifies a probed file, picks the times or frame numbers at which to sample it, and reduces
 * packed pixels to colour statistics. The functions keep no state and start no process, so each
 * result follows from the arguments alone. colorScopes builds an object whose mean_luma,
 * saturation and warm_cool fields colorGapHints reads back, so a key renamed in one must be
 * renamed in the other.
 */
#include "tools/viewing/frame_sampling.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "media/formats.h"
#include "media/probe.h"

namespace rk::viewing {

namespace {

double round3(double x) {
  return std::round(x * 1000.0) / 1000.0;
}
double round2(double x) {
  return std::round(x * 100.0) / 100.0;
}

// Interpolates between the two nearest ranks, so the input must already be ascending. Five values
// with p 99 give rank 3.96: the fourth value plus 0.96 of the step to the fifth.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const double rank = p / 100.0 * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(rank));
  // Keeps the upper neighbour inside the vector for a single value or for p 100.
  const auto hi = std::min(sorted.size() - 1, lo + 1);
  const double f = rank - static_cast<double>(lo);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * f;
}

std::string signed2(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%.2f", v >= 0 ? "+" : "", v);
  return buf;
}

}  // namespace

std::string mediaKind(const std::string& path, const Json& probe) {
  const auto kind = media::kindOf(path);
  if (kind == media::MediaKind::Image) return "image";
  // A cover attached to the sound is no picture to watch: the file is its sound.
  const bool hasVideo = probe.contains("video") && probe["video"].is_object() &&
                        !(probe["video"].contains("cover") && probe["video"]["cover"] == true);
  if (!hasVideo) return "audio";
  // A missing duration counts as 0 and so ends as an image, which is why a caller with a measured
  // length has to put it into the probe first.
  const double duration = probe.contains("duration_s") && probe["duration_s"].is_number()
                              ? probe["duration_s"].get<double>()
                              : 0;
  return duration <= 0 ? "image" : "video";
}

std::vector<double> evenTimes(double start, double end, int n) {
  const double span = std::max(0.0, end - start);
  // A reversed range has span 0 and answers its start. From 0 to 10 with n 4 the times are 1.25,
  // 3.75, 6.25 and 8.75, clear of both ends.
  if (n <= 1 || span == 0) return {start + span / 2};
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(start + span * (i + 0.5) / n);
  return out;
}

std::vector<long long> evenFrameNums(double start, double end, int n) {
  const auto s = static_cast<long long>(std::trunc(start));
  const auto e = static_cast<long long>(std::trunc(end));
  if (e <= s) return {s};
  // Never asks for more frames than the range holds, so no number repeats: 10 to 13 with n 5 gives
  // k 3 and frames 10, 11 and 12.
  const long long k = std::max<long long>(1, std::min<long long>(n, e - s));
  // Returns early because the spacing below divides by k - 1.
  if (k == 1) return {s};
  std::vector<long long> out;
  for (long long i = 0; i < k; ++i) {
    out.push_back(s + std::llround(static_cast<double>(e - s - 1) * static_cast<double>(i) /
                                   static_cast<double>(k - 1)));
  }
  return out;
}

bool isGemini(const std::string& modelId) {
  std::string t = modelId;
  // For a blank id the search gives npos, which erases the whole string, and the prefix test then
  // fails.
  t.erase(0, t.find_first_not_of(" \t\r\n"));
  std::string low;
  for (char c : t) low.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return low.rfind("gemini", 0) == 0;
}

Json colorScopes(const std::uint8_t* rgb, std::size_t pixels) {
  double sr = 0, sg = 0, sb = 0, ssat = 0;
  std::vector<double> lumas;
  lumas.reserve(pixels);
  double hist[12] = {};
  std::size_t low = 0, high = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    const double r = rgb[3 * i] / 255.0, g = rgb[3 * i + 1] / 255.0, b = rgb[3 * i + 2] / 255.0;
    sr += r, sg += g, sb += b;
    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
    lumas.push_back(luma);
    // The limits leave a small margin: grey 5 of 255 is 0.0196 and counts as low, grey 250 is
    // 0.9804 and counts as high.
    if (luma < 0.02) ++low;
    if (luma > 0.98) ++high;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double sat = mx > 0 ? (mx - mn) / mx : 0;
    ssat += sat;
    // Greys keep hue 0, which does not tint the histogram since their saturation, the weight added
    // to the bin, is 0.
    double hue = 0;
    if (mx != mn) {
      const double d = mx - mn;
      if (mx == r)
        hue = 60 * std::fmod((g - b) / d, 6.0);
      else if (mx == g)
        hue = 60 * ((b - r) / d + 2);
      else
        hue = 60 * ((r - g) / d + 4);
      // fmod keeps the sign of its dividend, so reds leaning to blue come out negative: -30
      // becomes 330.
      if (hue < 0) hue += 360;
    }
    // Twelve bins of 30 degrees; the clamp catches a hue that rounds up to 360.
    const int bin = std::clamp(static_cast<int>(std::floor(hue / 30)), 0, 11);
    hist[bin] += sat;
  }
  // Without pixels the divisor is 1, so the means are 0 rather than NaN.
  const double n = pixels ? static_cast<double>(pixels) : 1;
  std::sort(lumas.begin(), lumas.end());
  double total = 0;
  for (double h : hist) total += h;
  if (total == 0) total = 1;
  Json histogram = Json::array();
  for (double h : hist) histogram.push_back(round3(h / total));
  double meanLuma = 0;
  for (double l : lumas) meanLuma += l;
  const double mr = sr / n, mg = sg / n, mb = sb / n;
  return Json{{"mean", Json::array({round3(mr), round3(mg), round3(mb)})},
              {"mean_luma", round3(meanLuma / n)},
              {"black_point", round3(percentile(lumas, 1))},
              {"white_point", round3(percentile(lumas, 99))},
              {"clip_low_pct", round2(100.0 * static_cast<double>(low) / n)},
              {"clip_high_pct", round2(100.0 * static_cast<double>(high) / n)},
              {"saturation", round3(ssat / n)},
              {"warm_cool", round3(mr - mb)},
              {"green_magenta", round3(mg - (mr + mb) / 2)},
              {"hue_histogram", std::move(histogram)}};
}

Json colorGapHints(const Json& subject, const Json& reference) {
  const double dl = round3(reference.value("mean_luma", 0.0) - subject.value("mean_luma", 0.0));
  const double ds = round3(reference.value("saturation", 0.0) - subject.value("saturation", 0.0));
  const double dw = round3(reference.value("warm_cool", 0.0) - subject.value("warm_cool", 0.0));
  Json hints = Json::array();
  // A gap of 0.04 or less is still returned as a number but gives no hint. Subject luma 0.30
  // against reference 0.42 reads "exposure +0.12 (subject darker)".
  if (std::abs(dl) > 0.04)
    hints.push_back("exposure " + signed2(dl) +
                    (dl > 0 ? " (subject darker)" : " (subject brighter)"));
  if (std::abs(ds) > 0.04) hints.push_back("saturation " + signed2(ds));
  if (std::abs(dw) > 0.04)
    hints.push_back(std::string("temperature ") + (dw > 0 ? "warmer" : "cooler") + " (" +
                    signed2(dw) + ")");
  return Json{{"d_luma", dl}, {"d_saturation", ds}, {"d_warm_cool", dw}, {"hints", hints}};
}

}  // namespace rk::viewing
