/*
 * Reduces a video's raw info JSON to a fixed set of keys, and that result to a shorter summary.
 * curateMetadata sets every key whatever the input lacks, using null, false, zero or an empty
 * list, and caps the description and heatmap. slimMetadata reads those keys without checking for
 * them, so it must be given curateMetadata's output.
 */
#include "tools/net/metadata.h"

#include <algorithm>

#include "lib/utf8.h"

namespace rk::tools::net {

namespace {

// Makes a missing key and an explicit null look the same to callers.
Json field(const Json& info, const char* key) {
  auto it = info.find(key);
  return it == info.end() ? Json(nullptr) : *it;
}

// An empty string counts as missing too; the second key's value is returned as it is, even if
// null.
Json firstOf(const Json& info, const char* a, const char* b) {
  Json v = field(info, a);
  return v.is_null() || (v.is_string() && v.get<std::string>().empty()) ? field(info, b) : v;
}

// The first n code points of a UTF-8 text, and whether it was longer.
std::pair<std::string, bool> cutChars(const std::string& text, std::size_t n) {
  std::size_t count = 0, i = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the character's length, so a cut never splits one. For "aéz" with n = 2,
    // i goes 0, 1, 3; the text has 4 bytes, so the result is "aé" and true.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  // A text ending in an incomplete character can push i past the end, hence >= and the whole text
  // returned.
  if (i >= text.size()) return {text, false};
  return {text.substr(0, i), true};
}

// The numeric check matters to the heatmap sort, which reads the start as a double.
bool hasStart(const Json& e) {
  return e.is_object() && e.contains("start_time") && e["start_time"].is_number();
}

}  // namespace

Json curateMetadata(const std::string& url, const Json& info) {
  Json out = Json::object();
  out["url"] = url;
  out["extractor"] = firstOf(info, "extractor_key", "extractor");
  out["title"] = field(info, "title");
  out["duration_s"] = field(info, "duration");
  out["channel"] = firstOf(info, "channel", "uploader");
  out["uploader"] = field(info, "uploader");
  out["upload_date"] = field(info, "upload_date");
  out["view_count"] = field(info, "view_count");
  out["like_count"] = field(info, "like_count");
  const Json desc = field(info, "description");
  if (desc.is_string()) {
    auto [cut, truncated] = cutChars(desc.get<std::string>(), DESCRIPTION_MAX_CHARS);
    out["description"] = cut;
    out["description_truncated"] = truncated;
  } else {
    out["description"] = nullptr;
    out["description_truncated"] = false;
  }
  Json thumb = field(info, "thumbnail");
  if (!thumb.is_string() || thumb.get<std::string>().empty()) {
    thumb = nullptr;
    // Starting below zero lets an entry without dimensions (area 0) win when nothing better
    // exists. Otherwise the largest area wins, 1280x720 over 640x480, and the first of equals is
    // kept.
    double best = -1;
    const Json thumbs = field(info, "thumbnails");
    if (thumbs.is_array()) {
      for (const auto& t : thumbs) {
        if (!t.is_object() || !t.contains("url")) continue;
        const double area = t.value("width", 0.0) * t.value("height", 0.0);
        if (area > best) {
          best = area;
          thumb = t["url"];
        }
      }
    }
  }
  out["thumbnail_url"] = thumb;

  Json chapters = Json::array();
  const Json rawChapters = field(info, "chapters");
  if (rawChapters.is_array()) {
    for (const auto& c : rawChapters) {
      if (!hasStart(c)) continue;
      chapters.push_back({{"start_s", c["start_time"]},
                          {"end_s", c.value("end_time", Json(nullptr))},
                          {"title", c.value("title", Json(nullptr))}});
    }
  }
  out["chapters"] = chapters;

  std::vector<Json> buckets;
  const Json heat = field(info, "heatmap");
  if (heat.is_array()) {
    for (const auto& b : heat) {
      if (!hasStart(b) || !b.contains("value") || !b["value"].is_number()) continue;
      buckets.push_back({{"start_s", b["start_time"]},
                         {"end_s", b.value("end_time", Json(nullptr))},
                         {"value", b["value"]}});
    }
  }
  // Taken after unusable entries are dropped but before the cap, so it can exceed the length of
  // the list returned.
  const std::size_t total = buckets.size();
  if (buckets.size() > HEATMAP_MAX_BUCKETS) {
    // The first sort keeps the highest values, the second puts the survivors back in time order.
    // Were the cap 2, values 0.2, 0.9, 0.5 at 0, 10, 20 s would leave those at 10 and 20 s.
    std::stable_sort(buckets.begin(), buckets.end(), [](const Json& a, const Json& b) {
      return a["value"].get<double>() > b["value"].get<double>();
    });
    buckets.resize(HEATMAP_MAX_BUCKETS);
    std::stable_sort(buckets.begin(), buckets.end(), [](const Json& a, const Json& b) {
      return a["start_s"].get<double>() < b["start_s"].get<double>();
    });
  }
  out["heatmap"] = Json(buckets);
  out["heatmap_total_buckets"] = total;

  bool storyboards = false;
  const Json formats = field(info, "formats");
  if (formats.is_array()) {
    for (const auto& f : formats) {
      if (!f.is_object()) continue;
      const std::string id = f.value("format_id", "");
      // One sign on one format is enough: "storyboard" anywhere in the id, an id beginning with
      // "sb" such as "sb0", or the mhtml protocol.
      if (id.find("storyboard") != std::string::npos || id.rfind("sb", 0) == 0 ||
          f.value("protocol", "") == "mhtml")
        storyboards = true;
    }
  }
  out["has_storyboards"] = storyboards;
  // An empty object or list means no captions, so the key merely being there is not enough.
  auto nonEmpty = [&](const char* key) {
    const Json v = field(info, key);
    return (v.is_object() || v.is_array()) && !v.empty();
  };
  out["captions_available"] = nonEmpty("subtitles") || nonEmpty("automatic_captions");
  out["is_live"] = field(info, "is_live");
  out["was_live"] = field(info, "was_live");
  return out;
}

Json slimMetadata(const Json& m) {
  Json first = nullptr;
  // Cuts the already capped description to at most 300 characters; it stays null if there was
  // none.
  if (m["description"].is_string())
    first = cutChars(m["description"].get<std::string>(), 300).first;
  // The bucket count is the total before the cap, not the length of the kept heatmap.
  return {{"duration_s", m["duration_s"]},
          {"channel", m["channel"]},
          {"upload_date", m["upload_date"]},
          {"view_count", m["view_count"]},
          {"like_count", m["like_count"]},
          {"thumbnail_url", m["thumbnail_url"]},
          {"n_chapters", m["chapters"].size()},
          {"n_heatmap_buckets", m["heatmap_total_buckets"]},
          {"has_storyboards", m["has_storyboards"]},
          {"captions_available", m["captions_available"]},
          {"is_live", m["is_live"]},
          {"was_live", m["was_live"]},
          {"description_first_300", first}};
}

}  // namespace rk::tools::net
