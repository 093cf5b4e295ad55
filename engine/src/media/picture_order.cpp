#include "media/picture_order.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "lib/json.h"
#include "media/probe.h"

namespace rk::media {

namespace {

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", s);
  return text;
}

// The entries ffprobe lists under `what` ("packets", "frames") for the first video stream over
// `interval`; nothing when the read fails.
std::optional<Json> listed(CommandRunner& runner, const std::string& path, const std::string& what,
                           const std::string& entries, const std::string& interval) {
  const auto r = runner.run("ffprobe", {"-v", "error", "-select_streams", "V:0", "-show_entries",
                                        entries, "-read_intervals", interval, "-of", "json", path});
  if (r.code != 0) return std::nullopt;
  try {
    const Json doc = Json::parse(r.stdout);
    const Json list = doc.is_object() ? doc.value(what, Json::array()) : Json::array();
    if (!list.is_array()) return std::nullopt;
    return list;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<double> timeOf(const Json& entry, const char* key) {
  if (!entry.is_object() || !entry.contains(key)) return std::nullopt;
  const auto v = numOrNull(entry[key]);
  return v && std::isfinite(*v) ? v : std::nullopt;
}

std::string textOf(const Json& entry, const char* key) {
  return entry.is_object() && entry.contains(key) && entry[key].is_string()
             ? entry[key].get<std::string>()
             : std::string();
}

}  // namespace

std::optional<std::vector<double>> shownInDecodeOrder(CommandRunner& runner,
                                                      const std::string& path,
                                                      std::optional<double> fromSec, double toSec,
                                                      bool decodeOrderOnly, double tickSec) {
  const std::string from = fromSec ? seconds(std::max(0.0, *fromSec)) : "";
  if (decodeOrderOnly && !(tickSec > 0)) return std::nullopt;
  // A container that stores no times to show at gives ffprobe nothing to end its read on: it is
  // ended by a count, the stretch's pictures and as many again as a long group of pictures holds
  // before it.
  const std::string until =
      decodeOrderOnly
          ? "+#" + std::to_string(static_cast<long long>(std::ceil(
                                      (toSec - std::max(0.0, fromSec.value_or(0))) / tickSec)) +
                                  600)
          : seconds(toSec);
  const auto packets =
      listed(runner, path, "packets", "packet=pts_time,dts_time,pos,flags", from + "%" + until);
  if (!packets || packets->empty() || textOf(packets->front(), "flags").rfind('K', 0) != 0)
    return std::nullopt;
  std::vector<double> shown;
  if (!decodeOrderOnly) {
    for (const Json& p : *packets) {
      const auto pts = timeOf(p, "pts_time");
      if (!pts) return std::nullopt;
      shown.push_back(*pts);
    }
    return shown;
  }
  // The pictures come out of the decoder in the order they are shown, each with its packet's
  // place in the file; shown one tick apart from the key frame's time. Only the packets up to the
  // stretch's end are decoded.
  const auto first = timeOf(packets->front(), "dts_time");
  if (!first) return std::nullopt;
  std::size_t count = 0;
  for (const Json& p : *packets) {
    const auto dts = timeOf(p, "dts_time");
    if (!dts) return std::nullopt;
    if (*dts >= toSec) break;
    ++count;
  }
  const auto frames = listed(runner, path, "frames", "frame=pkt_pos",
                             from + "%+#" + std::to_string(std::max<std::size_t>(1, count)));
  if (!frames) return std::nullopt;
  std::map<std::string, std::size_t> rank;
  std::size_t n = 0;
  for (const Json& f : *frames) {
    if (const std::string pos = textOf(f, "pkt_pos"); !pos.empty()) rank.emplace(pos, n);
    ++n;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto at = rank.find(textOf((*packets)[i], "pos"));
    if (at == rank.end()) return std::nullopt;
    shown.push_back(*first + static_cast<double>(at->second) * tickSec);
  }
  return shown;
}

std::optional<double> pictureEndSec(CommandRunner& runner, const std::string& path, double fromSec,
                                    double toSec) {
  const auto packets = listed(runner, path, "packets", "packet=pts_time,dts_time,duration_time",
                              seconds(std::max(0.0, fromSec)) + "%" + seconds(toSec));
  if (!packets) return std::nullopt;
  std::optional<double> end;
  for (const Json& p : *packets) {
    const auto at = timeOf(p, "pts_time") ? timeOf(p, "pts_time") : timeOf(p, "dts_time");
    if (!at) continue;
    const double until = *at + timeOf(p, "duration_time").value_or(0);
    end = end ? std::max(*end, until) : until;
  }
  return end;
}

}  // namespace rk::media
