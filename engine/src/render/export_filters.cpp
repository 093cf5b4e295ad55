/*
 * Turns the JSON records of a clip's look and sound into ffmpeg filter texts, which the caller
 * joins into its graph. Three builders read their record field by field and return a list of
 * filters in the order they must run, while the glow comes back as two numbers. Numbers are
 * printed through one formatter, and what cannot be used is left out, in the picture builders
 * often with a line added to the caller's warnings. No state is kept between calls; the only look
 * outside the arguments is the check that a LUT file exists.
 */
#include "render/export_filters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numbers>
#include <regex>

#include "render/json_read.h"
#include "timeline/custom_filter.h"
#include "timeline/effect_registry.h"

namespace rk::render {

namespace {

double param(const Json& params, const char* key, double fallback) {
  return numberAt(params, key).value_or(fallback);
}

struct Rgb {
  double r, g, b;
};

// HSV (hue 0..1, full saturation and value) to RGB by the six-sector rule.
Rgb hueToRgb(double h) {
  double scaled = h * 6;
  int sector = static_cast<int>(std::floor(scaled));
  double f = scaled - sector;
  double q = 1 - f, t = f;
  // The double modulo brings any sector into 0..5: hue 1 gives sector 6, which wraps to 0 (red),
  // and -1 would wrap to 5.
  switch (((sector % 6) + 6) % 6) {
    case 0:
      return {1, t, 0};
    case 1:
      return {q, 1, 0};
    case 2:
      return {0, 1, t};
    case 3:
      return {0, q, 1};
    case 4:
      return {t, 0, 1};
    default:
      return {1, 0, q};
  }
}

// The colour push of one wheel zone; zero without an amount.
Rgb wheelPush(const Json& color, const char* hueKey, const char* amountKey) {
  double amount = param(color, amountKey, 0);
  // Written as a negated test so that NaN also counts as no amount.
  if (!(amount > 0)) return {0, 0, 0};
  // fmod keeps the sign of its first argument, so a hue of -30 stays -30 here and the next line
  // makes it 330.
  double hue = std::fmod(param(color, hueKey, 0), 360.0);
  if (hue < 0) hue += 360;
  Rgb c = hueToRgb(hue / 360);
  // Each channel is recentred from 0..1 to -1..1 and scaled by half the amount. Hue 0 with amount
  // 0.4 gives k = 0.2 and a push of (0.2, -0.2, -0.2): red rises and its opposite falls by as
  // much.
  double k = amount * 0.5;
  return {(c.r - 0.5) * 2 * k, (c.g - 0.5) * 2 * k, (c.b - 0.5) * 2 * k};
}

// Writes [[0,0],[0.5,0.6]] as "0.0000/0.0000 0.5000/0.6000", the point list of the curves filter.
// Points that are not a pair of numbers are skipped, and an empty result tells the caller to leave
// the channel out.
std::string curvePoints(const Json& curve) {
  std::string out;
  if (!curve.is_array()) return out;
  for (const Json& p : curve) {
    if (!p.is_array() || p.size() < 2) continue;
    auto x = numberOf(p[0]), y = numberOf(p[1]);
    if (!x || !y) continue;
    out += (out.empty() ? "" : " ") + fixed(*x, 4) + "/" + fixed(*y, 4);
  }
  return out;
}

// Splits at '/' only, so the path must already have its backslashes turned.
std::string baseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string fixed(double x, int decimals) {
  // Infinity and NaN become 0, since their printed names would not be numbers to a filter;
  // negative zero loses its sign here too.
  if (x == 0 || !std::isfinite(x)) x = std::isfinite(x) ? 0.0 : 0.0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  std::string s = buf;
  // A value that rounds to zero prints without a sign, as "0.0000".
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

// The minus comes from to_string and only the plus has to be added: 3 gives "+3", -3 gives "-3".
std::string signedTerm(long long n) {
  if (n == 0) return "";
  return (n > 0 ? "+" : "") + std::to_string(n);
}

// Each pass wraps the value in single quotes and writes an inner quote as close, escaped quote,
// reopen. The path a:b becomes 'a:b' and then ''\''a:b'\'''; the graph parser strips the outer
// layer and the option parser the inner one.
std::string quoteFilterValue(std::string_view value) {
  auto quote = [](std::string_view v) {
    std::string out = "'";
    for (char c : v) {
      if (c == '\'')
        out += "'\\''";
      else
        out += c;
    }
    return out + "'";
  };
  return quote(quote(value));
}

std::vector<std::string> gradeFilters(const Json& color, const FileCheck& lutExists,
                                      std::vector<std::string>& warnings,
                                      std::vector<std::string>* reads) {
  std::vector<std::string> out;
  if (!color.is_object()) return out;

  // Exposure, temperature, tint and vibrance are emitted whenever they are stored, even at 0; the
  // stages with a fallback are emitted only when a value is off neutral.
  if (auto e = numberAt(color, "exposure")) out.push_back("exposure=exposure=" + fixed(*e, 4));

  // The fallbacks are eq's neutral values, so one changed field emits all four without altering
  // the others.
  double b = param(color, "brightness", 0), c = param(color, "contrast", 1),
         s = param(color, "saturation", 1), g = param(color, "gamma", 1);
  if (b != 0 || c != 1 || s != 1 || g != 1)
    out.push_back("eq=brightness=" + fixed(b, 4) + ":contrast=" + fixed(c, 4) +
                  ":saturation=" + fixed(s, 4) + ":gamma=" + fixed(g, 4));

  if (auto t = numberAt(color, "temperature"))
    out.push_back("colortemperature=temperature=" + fixed(*t, 1));
  if (auto t = numberAt(color, "tint")) out.push_back("colorbalance=gm=" + fixed(*t, 4));
  if (auto v = numberAt(color, "vibrance")) out.push_back("vibrance=intensity=" + fixed(*v, 4));

  double blacks = param(color, "blacks", 0), whites = param(color, "whites", 0);
  if (blacks != 0 || whites != 0) {
    // The sign picks which end of the levels moves. Blacks of -0.2 raise the input floor to 0.1,
    // which crushes dark tones to black; +0.2 raises the output floor to 0.1, which lifts them.
    // Whites mirror this: +0.2 lowers the input ceiling to 0.9, -0.2 the output ceiling.
    std::string imin = fixed(blacks < 0 ? -blacks * 0.5 : 0, 4);
    std::string omin = fixed(blacks > 0 ? blacks * 0.5 : 0, 4);
    std::string imax = fixed(whites > 0 ? 1 - whites * 0.5 : 1, 4);
    std::string omax = fixed(whites < 0 ? 1 + whites * 0.5 : 1, 4);
    out.push_back("colorlevels=rimin=" + imin + ":gimin=" + imin + ":bimin=" + imin + ":rimax=" +
                  imax + ":gimax=" + imax + ":bimax=" + imax + ":romin=" + omin + ":gomin=" + omin +
                  ":bomin=" + omin + ":romax=" + omax + ":gomax=" + omax + ":bomax=" + omax);
  }

  Rgb sh = wheelPush(color, "shadowsHue", "shadowsAmount");
  Rgb mi = wheelPush(color, "midsHue", "midsAmount");
  Rgb hi = wheelPush(color, "highsHue", "highsAmount");
  // An exact comparison is enough, because wheelPush returns literal zeros for a zone without an
  // amount.
  auto nonZero = [](const Rgb& p) { return p.r != 0 || p.g != 0 || p.b != 0; };
  if (nonZero(sh) || nonZero(mi) || nonZero(hi))
    out.push_back("colorbalance=rs=" + fixed(sh.r, 4) + ":gs=" + fixed(sh.g, 4) +
                  ":bs=" + fixed(sh.b, 4) + ":rm=" + fixed(mi.r, 4) + ":gm=" + fixed(mi.g, 4) +
                  ":bm=" + fixed(mi.b, 4) + ":rh=" + fixed(hi.r, 4) + ":gh=" + fixed(hi.g, 4) +
                  ":bh=" + fixed(hi.b, 4));

  double shadowsLum = param(color, "shadowsLum", 0), highsGain = param(color, "highsGain", 1);
  if (shadowsLum != 0 || highsGain != 1) {
    // Moves the curve's points at 0.2 and 0.8 while both ends stay fixed. A shadowsLum of 0.5 puts
    // the lower point at 0.35, and a highsGain of 1.1 the upper one at 0.88. The clamp matters
    // because curves rejects points outside 0..1, as a gain of 1.5 would give (1.2).
    double lo = std::clamp(0.2 + shadowsLum * 0.3, 0.0, 1.0);
    double hiPt = std::clamp(0.8 * highsGain, 0.0, 1.0);
    out.push_back("curves=master='0/0 0.2/" + fixed(lo, 4) + " 0.8/" + fixed(hiPt, 4) + " 1/1'");
  }

  double midsGamma = param(color, "midsGamma", 1);
  if (midsGamma != 1) out.push_back("eq=gamma=" + fixed(midsGamma, 4));

  double highlights = param(color, "highlights", 0), shadows = param(color, "shadows", 0);
  if (highlights != 0 || shadows != 0) {
    // Same method with points at 0.25 and 0.75, each moved by at most 0.15 per unit: highlights of
    // 1 give 0.9, shadows of -1 give 0.1.
    double p1 = std::clamp(0.25 + shadows * 0.15, 0.0, 1.0);
    double p2 = std::clamp(0.75 + highlights * 0.15, 0.0, 1.0);
    out.push_back("curves=master='0/0 0.25/" + fixed(p1, 4) + " 0.75/" + fixed(p2, 4) + " 1/1'");
  }

  std::string curves;
  const std::pair<const char*, const char*> parts[] = {{"masterCurve", "master"},
                                                       {"redCurve", "red"},
                                                       {"greenCurve", "green"},
                                                       {"blueCurve", "blue"}};
  // All the channels share one curves filter, joined by colons; a channel without usable points is
  // not named and stays unchanged.
  for (const auto& [key, name] : parts) {
    std::string pts = curvePoints(at(color, key));
    if (!pts.empty()) curves += (curves.empty() ? "" : ":") + std::string(name) + "='" + pts + "'";
  }
  if (!curves.empty()) out.push_back("curves=" + curves);

  if (const std::string* lut = textAt(color, "lut"); lut && !trim(*lut).empty()) {
    std::string path = *lut;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::error_code ec;
    // The error_code overload does not throw; a failed lookup reads as false and ends in the
    // missing-file warning.
    bool exists = lutExists ? lutExists(path) : std::filesystem::is_regular_file(path, ec);
    if (exists) {
      out.push_back("lut3d=file=" + quoteFilterValue(path));
      if (reads) reads->push_back(path);
    } else
      warnings.push_back("LUT '" + baseName(path) + "' not found; grade applied without it");
  }
  return out;
}

std::vector<std::string> effectFilters(const Json& effects, const std::string& clipId,
                                       std::vector<std::string>& warnings) {
  std::vector<std::string> out;
  if (!effects.is_array()) return out;
  for (const Json& e : effects) {
    if (!e.is_object()) continue;
    const Json& enabled = at(e, "enabled");
    // Only an explicit false switches an entry off; a missing or non-boolean flag leaves it on.
    if (enabled.is_boolean() && !enabled.get<bool>()) continue;
    const std::string* typeText = textAt(e, "type");
    std::string type = typeText ? *typeText : "";
    const Json& p = at(e, "params");

    if (type == "blur") {
      out.push_back("gblur=sigma=" + fixed(param(p, "radius", 8), 4));
    } else if (type == "denoise") {
      out.push_back("hqdn3d=" + fixed(param(p, "strength", 4), 4));
    } else if (type == "sharpen") {
      out.push_back("unsharp=luma_msize_x=5:luma_msize_y=5:luma_amount=" +
                    fixed(param(p, "sharpness", 1), 4));
    } else if (type == "grain") {
      out.push_back("noise=alls=" + fixed(param(p, "grain", 15), 4) + ":allf=t");
    } else if (type == "vignette") {
      double v = std::clamp(param(p, "vignette", 0.3), 0.0, 1.0);
      // Maps 0..1 onto an angle of 0 to a quarter turn: 0.3 gives 0.4712 radians.
      out.push_back("vignette=angle=" + fixed(v * std::numbers::pi / 2, 4));
    } else if (type == "motion") {
      // Rounded and clamped before the cast, so the frame count is a whole number from 2 through
      // 12; averaging fewer than two frames would change nothing.
      int n = static_cast<int>(std::clamp(roundHalfUp(param(p, "frames", 3)), 2.0, 12.0));
      out.push_back("tmix=frames=" + std::to_string(n));
    } else if (type == "clarity") {
      // One entry can yield two filters, or none when both values are 0. Clarity 0.4 gives a luma
      // amount of 0.6; dehaze 0.5 gives contrast 1.15 and saturation 1.1.
      double clarity = param(p, "clarity", 0), dehaze = param(p, "dehaze", 0);
      if (clarity != 0)
        out.push_back("unsharp=luma_msize_x=7:luma_msize_y=7:luma_amount=" +
                      fixed(clarity * 1.5, 4));
      if (dehaze != 0)
        out.push_back("eq=contrast=" + fixed(1 + dehaze * 0.3, 4) +
                      ":saturation=" + fixed(1 + dehaze * 0.2, 4));
    } else if (type == "chroma") {
      const std::string* c = textAt(p, "color");
      std::string hex = "00FF00";
      if (c && !trim(*c).empty()) {
        auto normal = rk::timeline::normalizeHexColour(trim(*c));
        if (!normal) {
          warnings.push_back("clip " + clipId +
                             ": chroma colour is not a hex colour; chroma key skipped");
          continue;
        }
        // The first character of the normalized colour is dropped because the filter text supplies
        // its own 0x prefix.
        hex = normal->substr(1);
      }
      double similarity = std::clamp(param(p, "similarity", 0.3), 0.0, 1.0);
      double blend = std::clamp(param(p, "blend", 0.1), 0.0, 1.0);
      out.push_back("chromakey=0x" + hex + ":" + fixed(similarity, 4) + ":" + fixed(blend, 4));
    } else if (type == "glow") {
      // Drawn by the layer's bloom sub-graph, not by a filter of the chain.
    } else if (type == "custom") {
      const std::string* expr = textAt(p, "expr");
      if (!expr) expr = textAt(p, "filter");
      std::string text = expr ? trim(*expr) : "";
      if (text.empty()) continue;
      // A refusal carries its reason into the warning and drops only this entry. Accepted text is
      // added unchanged, and that is reported as a warning too.
      if (auto refusal = timeline::customFilterRefusal(text)) {
        warnings.push_back("clip " + clipId + ": custom effect skipped: " + *refusal);
        continue;
      }
      out.push_back(text);
      warnings.push_back("clip " + clipId + ": UNVERIFIED custom effect injected: " + text);
    } else {
      warnings.push_back("clip " + clipId + ": unknown effect '" + type + "' skipped");
    }
  }
  return out;
}

// A non-null glow value decides alone, so the effect list is consulted only when it is null. An
// object without an amount therefore means no glow, even if the list has an entry.
std::optional<GlowLook> glowOf(const Json& glow, const Json& effects) {
  double amount = 0;
  std::optional<double> opacity;
  if (!glow.is_null()) {
    if (auto n = numberOf(glow)) {
      amount = *n;
    } else if (glow.is_object()) {
      amount = numberAt(glow, "amount").value_or(0);
      opacity = numberAt(glow, "opacity");
    } else {
      return std::nullopt;
    }
  } else {
    const Json* entry = nullptr;
    if (effects.is_array())
      for (const Json& e : effects)
        if (const std::string* t = textAt(e, "type"); t && *t == "glow") {
          entry = &e;
          break;
        }
    if (!entry) return std::nullopt;
    // The search stopped at the first glow entry, so a disabled one means no glow even if an
    // enabled one follows.
    const Json& enabled = at(*entry, "enabled");
    if (enabled.is_boolean() && !enabled.get<bool>()) return std::nullopt;
    const Json& p = at(*entry, "params");
    amount = param(p, "intensity", 25);
    opacity = numberAt(p, "opacity");
  }
  if (!(amount > 0)) return std::nullopt;
  GlowLook look;
  // An amount of 25 gives sigma 3.5 and, with no stored opacity, 0.2 + 0.0875 = 0.2875. The
  // derived opacity stops growing at 0.6.
  look.sigma = amount / 100 * 14;
  // The blend's opacity only means something from 0 through 1; a stored value outside that range
  // would make the encoder refuse the whole graph.
  look.opacity =
      std::clamp(opacity ? *opacity : std::min(0.6, 0.2 + amount / 100 * 0.35), 0.0, 1.0);
  return look;
}

std::vector<std::string> audioEffectFilters(const Json& audioEffects) {
  std::vector<std::string> out;
  if (!audioEffects.is_array()) return out;
  std::map<std::string, Json> byType;
  for (const Json& e : audioEffects) {
    const std::string* type = textAt(e, "type");
    if (!type) continue;
    const Json& enabled = at(e, "enabled");
    if (enabled.is_boolean() && !enabled.get<bool>()) continue;
    // One entry per type: a later enabled entry replaces an earlier one, while a disabled entry
    // was skipped above and removes nothing. The output order comes from the checks below, not
    // from the list.
    byType[*type] = at(e, "params");
  }
  auto has = [&](const char* t) { return byType.count(t) != 0; };
  auto clamped = [&](const char* t, const char* key, double fallback, double lo, double hi) {
    // Indexing the map inserts a missing type, which would make has() true afterwards, so call
    // this only once has() has confirmed the type.
    return std::clamp(param(byType[t], key, fallback), lo, hi);
  };

  if (has("denoise"))
    out.push_back("afftdn=nr=" + fixed(clamped("denoise", "reduction_db", 12, 0.01, 97), 2));
  if (has("eq")) {
    double bass = param(byType["eq"], "bass", 0), treble = param(byType["eq"], "treble", 0);
    if (bass != 0) out.push_back("bass=g=" + fixed(bass, 2));
    if (treble != 0) out.push_back("treble=g=" + fixed(treble, 2));
  }
  if (has("compressor")) {
    double threshold = clamped("compressor", "threshold", -18, -60, 0);
    double ratio = clamped("compressor", "ratio", 4, 1, 20);
    // The stored threshold is in decibels and the filter takes a linear level: -18 dB becomes
    // 0.125893.
    out.push_back("acompressor=threshold=" + fixed(std::pow(10.0, threshold / 20), 6) +
                  ":ratio=" + fixed(ratio, 2));
  }
  if (has("reverb"))
    out.push_back("aecho=0.8:0.9:1000:" +
                  fixed(0.2 + clamped("reverb", "room", 0.3, 0, 1) * 0.5, 3));
  if (has("pan")) {
    double balance = clamped("pan", "balance", 0, -1, 1);
    // Forces two channels first, so that c1 exists for the pan below even when the source is mono.
    out.push_back("aformat=channel_layouts=stereo");
    // Balance only turns the far side down and never boosts the near one: -0.5 leaves the left at
    // 1 and halves the right.
    out.push_back("pan=stereo|c0=" + fixed(std::min(1.0, 1 - balance), 4) +
                  "*c0|c1=" + fixed(std::min(1.0, 1 + balance), 4) + "*c1");
  }
  // Comes last so that it measures the loudness left by the other effects; placed earlier, they
  // would shift the level away from the target.
  if (has("loudnorm"))
    out.push_back("loudnorm=I=" + fixed(clamped("loudnorm", "target", -14, -70, -5), 1));
  return out;
}

}  // namespace rk::render
