#include "preview/payload.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "media/formats.h"
#include "media/probe.h"

namespace rk::preview {

namespace {

const Json& member(const Json& obj, const char* key) {
  static const Json null;
  if (!obj.is_object()) return null;
  auto it = obj.find(key);
  return it == obj.end() ? null : *it;
}

std::optional<double> num(const Json& obj, const char* key) {
  const Json& v = member(obj, key);
  if (v.is_number() && std::isfinite(v.get<double>())) return v.get<double>();
  return std::nullopt;
}

bool flag(const Json& obj, const char* key) {
  const Json& v = member(obj, key);
  return v.is_boolean() && v.get<bool>();
}

}  // namespace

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

Json audioSchedule(const render::SecondsRenderPlan& plan) {
  const double fps = plan.canvas.fps > 0 ? plan.canvas.fps : 30;
  Json out = Json::array();
  for (const render::PlanClip& pc : plan.clips) {
    if (pc.kind != "audio") continue;
    const Json& c = pc.clipRef;
    const Json& ref = member(c, "media_ref");
    if (!ref.is_string() || ref.get<std::string>().empty()) continue;
    auto tin = num(c, "timeline_in");
    auto tout = num(c, "timeline_out");
    if (!tin || !tout) continue;
    double speed = num(c, "speed").value_or(1);
    if (!(speed > 0)) speed = 1;
    const double srcIn = num(c, "source_in").value_or(0);
    auto srcOutRaw = num(c, "source_out");
    const double srcOut =
        srcOutRaw && *srcOutRaw > srcIn ? *srcOutRaw : srcIn + (*tout - *tin) * speed;
    double volume = 1;
    Json curve = Json::array();
    const Json& vol = member(c, "volume");
    if (vol.is_number()) {
      volume = vol.get<double>();
    } else if (vol.is_array() && !vol.empty()) {
      if (auto v = num(vol[0], "v")) volume = *v;
      if (vol.size() >= 2)
        for (const Json& k : vol)
          if (auto t = num(k, "t"))
            if (auto v = num(k, "v")) curve.push_back(Json::array({*t, *v}));
      std::stable_sort(curve.begin(), curve.end(), [](const Json& a, const Json& b) {
        return a[0].get<double>() < b[0].get<double>();
      });
    }
    const Json& fade = member(c, "fade");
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

Json previewPayload(const render::SecondsRenderPlan& plan, const ProjectStoreAccess& store,
                    const std::string& projectId, std::uint64_t revision) {
  Json urls = Json::object();
  for (const render::PlanClip& pc : plan.clips) {
    if (pc.kind == "text") continue;
    const Json& ref = member(pc.clipRef, "media_ref");
    if (!ref.is_string()) continue;
    const std::string source = ref.get<std::string>();
    if (source.empty() || urls.contains(source)) continue;
    std::optional<std::string> abs;
    try {
      abs = store.resolveRef(source);
    } catch (...) {
      abs = std::nullopt;
    }
    if (!abs) continue;
    std::string path = *abs;
    if (pc.kind == "video" && media::kindOf(path) == media::MediaKind::Video) {
      const std::string proxy = store.projectDir() + "/" + proxyRel(path);
      std::error_code ec;
      if (std::filesystem::is_regular_file(proxy, ec)) path = proxy;
    }
    urls[source] = assetUrl(path);
  }
  return {{"projectId", projectId},
          {"revision", revision},
          {"plan", render::toJson(plan)},
          {"urls", urls},
          {"audio", audioSchedule(plan)}};
}

}  // namespace rk::preview
