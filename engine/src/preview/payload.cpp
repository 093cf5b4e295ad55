/*
 * Builds the preview's JSON from a render plan. previewPayload walks the clips once for addresses
 * and colours, taking each source from its reference to a file, then to the proxy if one exists,
 * then to an escaped address; audioSchedule walks the clips again for the sound entries. Unusable
 * clip values get a default or drop that entry, so one bad clip does not cost the whole payload.
 * No state is kept between calls.
 */
#include "preview/payload.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "media/formats.h"
#include "media/probe.h"
#include "media/proxy_paths.h"
#include "store/row_file.h"

namespace rk::preview {

namespace {

// Nothing for a missing member, a non-number or a non-finite value, so callers choose their
// default with value_or.
std::optional<double> num(const Json& obj, const char* key) {
  const Json& v = memberOf(obj, key);
  if (v.is_number() && std::isfinite(v.get<double>())) return v.get<double>();
  return std::nullopt;
}

bool flag(const Json& obj, const char* key) {
  const Json& v = memberOf(obj, key);
  return v.is_boolean() && v.get<bool>();
}

// For an all-blank string `b` is the end and `e` the beginning, hence the comparison before the
// range is copied. The lambda takes unsigned char because isspace is undefined for negative
// values.
std::string trimmed(const std::string& s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  auto b = std::find_if(s.begin(), s.end(), notSpace);
  auto e = std::find_if(s.rbegin(), s.rend(), notSpace).base();
  return b < e ? std::string(b, e) : std::string();
}

// A bare catalog id (the usual reference) is found in the catalog already read, as the store would
// find it first; anything else goes through the store's full resolution.
std::optional<std::string> resolveWith(const ProjectStoreAccess& store,
                                       const std::vector<LibraryClip>& catalog,
                                       const std::string& ref) {
  // Separators or surrounding blanks mean the reference is not taken as a plain id.
  const bool bare =
      !ref.empty() && ref.find_first_of("/\\") == std::string::npos && ref == trimmed(ref);
  if (bare) {
    for (const LibraryClip& c : catalog) {
      if (c.id != ref) continue;
      if (!c.external) {
        const RowFile file = ownedRowFile(store, c.path, RowFileUse::Read);
        if (!file.path.empty()) return file.path;
        // The first entry with this id settles the search; when its file is not found, the store's
        // own resolution gets the last word.
        break;
      }
      const std::string abs = clipAbs(store.projectDir(), c);
      std::error_code ec;
      if (std::filesystem::exists(abs, ec)) return abs;
      break;
    }
  }
  return store.resolveRef(ref);
}

}  // namespace

// Works byte by byte, so a UTF-8 letter becomes several escapes: "/a é" gives
// "/asset/%2Fa%20%C3%A9".
std::string assetUrl(const std::string& absPath) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "/asset/";
  for (unsigned char c : absPath) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string previewPath(const std::string& projectDir, const std::string& abs) {
  const auto kind = media::kindOf(abs);
  std::string stand;
  if (kind == media::MediaKind::Video)
    stand = projectDir + "/" + media::proxyRel(abs, projectDir);
  else if (kind == media::MediaKind::Image && media::needsPreviewProxy(abs))
    stand = projectDir + "/" + media::imageProxyRel(abs, projectDir);
  std::error_code ec;
  // Looked up on disk at every call, so a proxy finished since the last payload is picked up by
  // the next one.
  if (!stand.empty() && std::filesystem::is_regular_file(stand, ec)) return stand;
  return abs;
}

Json audioSchedule(const render::SecondsRenderPlan& plan) {
  const double fps = plan.canvas.fps > 0 ? plan.canvas.fps : 30;
  Json out = Json::array();
  for (const render::PlanClip& pc : plan.clips) {
    if (pc.kind != "audio") continue;
    const Json& c = pc.clipRef;
    const Json& ref = memberOf(c, "media_ref");
    if (!ref.is_string() || ref.get<std::string>().empty()) continue;
    auto tin = num(c, "timeline_in");
    auto tout = num(c, "timeline_out");
    if (!tin || !tout) continue;
    double speed = num(c, "speed").value_or(1);
    if (!(speed > 0)) speed = 1;
    const double srcIn = num(c, "source_in").value_or(0);
    auto srcOutRaw = num(c, "source_out");
    // A source_out that is missing or not past source_in is derived from the timeline: 2 to 6 s at
    // speed 1.5 with source_in 10 gives 10 + 4 * 1.5 = 16.
    const double srcOut =
        srcOutRaw && *srcOutRaw > srcIn ? *srcOutRaw : srcIn + (*tout - *tin) * speed;
    double volume = 1;
    Json curve = Json::array();
    const Json& vol = memberOf(c, "volume");
    if (vol.is_number()) {
      volume = vol.get<double>();
    } else if (vol.is_array() && !vol.empty()) {
      if (auto v = num(vol[0], "v")) volume = *v;
      if (vol.size() >= 2)
        for (const Json& k : vol)
          if (auto t = num(k, "t"))
            if (auto v = num(k, "v")) curve.push_back(Json::array({*t, *v}));
      // Stable, so keys sharing a time keep their listed order.
      std::stable_sort(curve.begin(), curve.end(), [](const Json& a, const Json& b) {
        return a[0].get<double>() < b[0].get<double>();
      });
    }
    // Negative fades count as zero; 15 frames at 30 fps become 0.5 s.
    const Json& fade = memberOf(c, "fade");
    out.push_back({{"trackId", pc.srcTrackId},
                   {"source", ref.get<std::string>()},
                   {"startSec", *tin},
                   {"endSec", *tout},
                   {"srcInSec", srcIn},
                   {"srcOutSec", srcOut},
                   {"volume", volume},
                   {"volumeCurve", curve},
                   {"speed", speed},
                   {"loop", flag(c, "loop")},
                   {"stretch", flag(c, "stretch")},
                   // Fade lengths stay in frames in the seconds view.
                   {"fadeInSec", std::max(0.0, num(fade, "in").value_or(0)) / fps},
                   {"fadeOutSec", std::max(0.0, num(fade, "out").value_or(0)) / fps}});
  }
  return out;
}

Json playedColour(const render::SourceColour& source, bool proxy) {
  if (proxy)
    return {{"matrix", source.rgb ? "bt601" : render::ownMatrix(source)}, {"fullRange", false}};
  return {{"matrix", render::ownMatrix(source)}, {"fullRange", source.fullRange}};
}

// Without a `colourOf` no clip counts as video below, and `colours` stays empty.
Json previewPayload(const render::SecondsRenderPlan& plan, const ProjectStoreAccess& store,
                    const std::string& projectId, std::uint64_t revision,
                    const render::ColourLookup& colourOf) {
  Json urls = Json::object();
  Json colours = Json::object();
  std::set<std::string> asked;  // videos whose coding was looked up
  // Read once for every source: a reference by catalog id resolves through it.
  const std::vector<LibraryClip> catalog = store.listClips();
  for (const render::PlanClip& pc : plan.clips) {
    if (pc.kind == "text") continue;
    const Json& ref = memberOf(pc.clipRef, "media_ref");
    if (!ref.is_string()) continue;
    const std::string source = ref.get<std::string>();
    if (source.empty()) continue;
    // A video's colour is wanted even where its file was first met as a sound.
    const bool video = pc.kind == "video" && colourOf;
    // For a sound clip, then two video clips of one source: the first fills `urls`, the second
    // passes because its insert succeeds, the third is skipped. `asked` is needed besides
    // `colours`, since a video of unknown coding leaves no entry there and would be looked up
    // again for every clip.
    if (urls.contains(source) && (!video || !asked.insert(source).second)) continue;
    if (video) asked.insert(source);
    std::optional<std::string> abs;
    // A source whose resolution throws is treated as unresolved, and the other clips still get
    // their addresses.
    try {
      abs = resolveWith(store, catalog, source);
    } catch (...) {
      abs = std::nullopt;
    }
    if (!abs) continue;
    // Coding is looked up for the source file even when its proxy is played; the two paths
    // differing is what tells playedColour that a proxy stands in.
    const std::string played = previewPath(store.projectDir(), *abs);
    urls[source] = assetUrl(played);
    if (video)
      if (auto c = colourOf(*abs)) colours[source] = playedColour(*c, played != *abs);
  }
  return {{"projectId", projectId}, {"revision", revision}, {"plan", render::toJson(plan)},
          {"urls", urls},           {"colours", colours},   {"audio", audioSchedule(plan)}};
}

}  // namespace rk::preview
