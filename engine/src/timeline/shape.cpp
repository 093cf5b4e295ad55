/*
 * Builds the compact records in which timelines are read and works out what an edit changed
 * between two timelines. The diff drops tracks whose clip list is still shared, indexes the other
 * clips by id, and settles each id as cheaply as it can: same pointer, then typed comparison, then
 * the serialised text. Clips that only slid are gathered per track and distance, and the rest are
 * written out through the same compaction that the caption view uses. Nothing here changes the
 * timelines passed in. The indexes hold pointers and views into them, so both must stay unmodified
 * while a diff runs.
 */
#include "timeline/shape.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>

#include "timeline/document_fields.h"
#include "timeline/text_units.h"

namespace rk::timeline {

namespace {

// The match is exact and a value that is not a number never matches, so a field is dropped only
// when its stored number is precisely the default.
bool equalsNumber(const JsonValue& v, double x) {
  auto n = v.number();
  return n && *n == x;
}

bool equalsBool(const JsonValue& v, bool b) {
  auto x = v.boolean();
  return x && *x == b;
}

JsonValue frameValue(Frame f) {
  return JsonValue(static_cast<long long>(f));
}

// Pointers and views into the timelines being compared, which outlive the comparison.
struct Indexed {
  const Clip* clip;
  const std::string* track;
  // A missing timeline_in or timeline_out is indexed as 0.
  Frame start, end;
};

// Field-by-field equality of the document's records, the typed twin of comparing their written
// form: it must name every field of the records in model.h (a field added there is added here).
bool same(double a, double b) {
  // NaN is unequal to itself here, so a clip holding one is never settled by the typed comparison
  // and goes on to the serialised one.
  return a == b;
}
bool same(Frame a, Frame b) {
  return a == b;
}
bool same(bool a, bool b) {
  return a == b;
}
bool same(const std::string& a, const std::string& b) {
  return a == b;
}
bool same(const JsonValue& a, const JsonValue& b) {
  return a == b;
}
// Declared ahead because the record overloads below call them, while their bodies must follow
// those overloads. Argument-dependent lookup does not reach into the unnamed namespace, so a
// template body sees just the overloads declared above it. An overload for a new record type
// therefore belongs above the template definitions.
template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b);
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b);
template <class... T>
bool same(const std::variant<T...>& a, const std::variant<T...>& b);

bool same(const Keyframe& a, const Keyframe& b) {
  return same(a.t, b.t) && same(a.v, b.v) && same(a.ease, b.ease) && same(a.extra, b.extra);
}
bool same(const Animatable& a, const Animatable& b) {
  return same(a.value, b.value);
}
bool same(const Position& a, const Position& b) {
  return same(a.x, b.x) && same(a.y, b.y) && same(a.extra, b.extra);
}
bool same(const Transform& a, const Transform& b) {
  return same(a.position, b.position) && same(a.scale, b.scale) && same(a.scale_x, b.scale_x) &&
         same(a.scale_y, b.scale_y) && same(a.extra, b.extra);
}
bool same(const Crop& a, const Crop& b) {
  return same(a.left, b.left) && same(a.top, b.top) && same(a.right, b.right) &&
         same(a.bottom, b.bottom) && same(a.extra, b.extra);
}
bool same(const Flip& a, const Flip& b) {
  return same(a.h, b.h) && same(a.v, b.v) && same(a.extra, b.extra);
}
bool same(const Glow& a, const Glow& b) {
  return same(a.record, b.record) && same(a.amount, b.amount) && same(a.opacity, b.opacity) &&
         same(a.extra, b.extra);
}
bool same(const Transition& a, const Transition& b) {
  return same(a.kind, b.kind) && same(a.duration, b.duration) && same(a.expr, b.expr) &&
         same(a.extra, b.extra);
}
bool same(const Fade& a, const Fade& b) {
  return same(a.in, b.in) && same(a.out, b.out) && same(a.extra, b.extra);
}
bool same(const Duck& a, const Duck& b) {
  return same(a.against, b.against) && same(a.ratio, b.ratio) && same(a.threshold, b.threshold) &&
         same(a.extra, b.extra);
}
bool same(const Effect& a, const Effect& b) {
  return same(a.type, b.type) && same(a.params, b.params) && same(a.enabled, b.enabled) &&
         same(a.extra, b.extra);
}
bool same(const TextRun& a, const TextRun& b) {
  return same(a.text, b.text) && same(a.style, b.style) && same(a.emphasis, b.emphasis) &&
         same(a.extra, b.extra);
}
bool same(const TextContent& a, const TextContent& b) {
  return same(a.value, b.value);
}

template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  // An absent value differs from a present one, even when the present one holds the default.
  return a.has_value() == b.has_value() && (!a || same(*a, *b));
}
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}
template <class... T>
bool same(const std::variant<T...>& a, const std::variant<T...>& b) {
  // The alternatives must match before the visit, since std::get throws when asked for one the
  // variant does not hold.
  if (a.index() != b.index()) return false;
  return std::visit([&b](const auto& x) { return same(x, std::get<std::decay_t<decltype(x)>>(b)); },
                    a);
}

// The two answers carry different weight in diffTimeline. True ends the comparison for a clip that
// stayed on its track, so a wrong true would hide a change; false just sends the clip on to the
// slower serialised comparison.
bool sameClip(const Clip& a, const Clip& b) {
  return same(a.id, b.id) && same(a.kind, b.kind) && same(a.media_ref, b.media_ref) &&
         same(a.source_in, b.source_in) && same(a.source_out, b.source_out) &&
         same(a.timeline_in, b.timeline_in) && same(a.timeline_out, b.timeline_out) &&
         same(a.speed, b.speed) && same(a.transform, b.transform) && same(a.fit, b.fit) &&
         same(a.rotate, b.rotate) && same(a.opacity, b.opacity) && same(a.volume, b.volume) &&
         same(a.crop, b.crop) && same(a.flip, b.flip) && same(a.glow, b.glow) &&
         same(a.blend, b.blend) && same(a.color, b.color) && same(a.effects, b.effects) &&
         same(a.audio_effects, b.audio_effects) && same(a.transition_in, b.transition_in) &&
         same(a.fade, b.fade) && same(a.duck, b.duck) && same(a.loop, b.loop) &&
         same(a.stretch, b.stretch) && same(a.audio_filter, b.audio_filter) &&
         same(a.content, b.content) && same(a.text, b.text) && same(a.style, b.style) &&
         same(a.animation, b.animation) && same(a.raw_ass, b.raw_ass) &&
         same(a.link_group, b.link_group) && same(a.caption_group, b.caption_group) &&
         same(a.disabled, b.disabled) && same(a.extra, b.extra);
}

using ClipIndex = std::unordered_map<std::string_view, Indexed>;

// The clips of the tracks not skipped, by id.
ClipIndex indexClips(const Timeline& t, const std::vector<bool>& skip,
                     std::vector<std::string_view>* order) {
  // An upper bound for the reserve: clips without an id or with a repeated one are counted too,
  // though they add no entry.
  std::size_t count = 0;
  for (std::size_t k = 0; k < t.tracks.size(); ++k)
    if (!skip[k]) count += t.tracks[k].clips.size();
  ClipIndex index;
  index.reserve(count);
  for (std::size_t k = 0; k < t.tracks.size(); ++k) {
    if (skip[k]) continue;
    const Track& track = t.tracks[k];
    for (const Clip& c : track.clips) {
      // Without an id a clip cannot be paired across the two states, so it never appears in the
      // diff.
      if (!c.id) continue;
      if (index.count(*c.id)) continue;  // the first clip of an id is the one lookups find
      index.emplace(*c.id, Indexed{&c, &track.idText(), c.timeline_in.value_or(0),
                                   c.timeline_out.value_or(0)});
      // The hash map has no useful iteration order; this list keeps document order so that the
      // diff comes out the same each time.
      if (order) order->push_back(*c.id);
    }
  }
  return index;
}

// The tracks at the same place in both timelines, under the same id, that still share one clip
// list: the edit left every clip on them as it was. Their clips are left out of the comparison
// unless an id on them is also on a compared track (a document with a repeated id), where the
// first clip of the id decides and every track is compared.
std::vector<bool> untouchedTracks(const Timeline& before, const Timeline& after) {
  std::vector<bool> same(after.tracks.size(), false);
  // Tracks are paired by position, so those past the end of the shorter timeline stay false and
  // are compared. Inserting a track at the top misaligns the pairs below it, which costs a fuller
  // comparison but loses no change.
  for (std::size_t k = 0; k < after.tracks.size() && k < before.tracks.size(); ++k)
    same[k] = after.tracks[k].clips.sharesWith(before.tracks[k].clips) &&
              after.tracks[k].idText() == before.tracks[k].idText();
  return same;
}

}  // namespace

JsonValue compactClip(const Clip& clip) {
  JsonValue out = clipToValue(clip);
  static const std::pair<const char*, double> kNumbers[] = {
      {"speed", 1}, {"volume", 1}, {"opacity", 1}, {"rotate", 0}, {"glow", 0}};
  for (const auto& [key, value] : kNumbers)
    if (equalsNumber(out.get(key), value)) out.erase(key);
  for (const char* key : {"loop", "stretch"})
    if (equalsBool(out.get(key), false)) out.erase(key);
  JsonValue blend = out.get("blend");
  if (blend.string() && *blend.string() == "normal") out.erase("blend");
  for (const char* key :
       {"transform", "crop", "flip", "color", "style", "animation", "fade", "duck"}) {
    // Only a record with no keys at all goes; a transform that stores any key stays, whatever its
    // value.
    JsonValue v = out.get(key);
    if (v.isObject() && v.empty()) out.erase(key);
  }
  if (JsonValue e = out.get("effects"); e.isArray() && e.empty()) out.erase("effects");
  return out;
}

std::string clipText(const Clip& clip) {
  if (clip.content) {
    // Content wins as soon as it is present: an empty string here is returned as it is, without
    // falling back to the legacy text.
    if (const auto* text = std::get_if<std::string>(&clip.content->value)) return *text;
    const auto& runs = std::get<std::vector<TextRun>>(clip.content->value);
    std::string out;
    // The blank depends on the position and not on the text, so runs "a", "" and "b" give two
    // blanks between a and b.
    for (std::size_t i = 0; i < runs.size(); ++i) out += (i ? " " : "") + runs[i].text;
    return out;
  }
  // Content the typed model could not hold (a run without text) is kept as stored; it still
  // counts, each such run as empty.
  JsonValue stored = clip.extra.get("content");
  if (const std::string* text = stored.string()) return *text;
  if (stored.isArray()) {
    std::string out;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      JsonValue run = stored.at(i).get("text");
      out += (i ? " " : "") + (run.string() ? *run.string() : std::string());
    }
    return out;
  }
  return clip.text.value_or("");
}

// Counts the members of each group first, because whether a clip is folded depends on members that
// may come later. A group of one and a clip with an empty group name pass through as ordinary
// clips.
std::vector<JsonValue> collapseCaptionGroups(const ClipList& clips) {
  std::map<std::string, std::size_t> members;
  for (const Clip& c : clips)
    if (c.caption_group && !c.caption_group->empty()) ++members[*c.caption_group];
  auto collapses = [&](const Clip& c) {
    return c.caption_group && !c.caption_group->empty() && members[*c.caption_group] > 1;
  };

  std::vector<JsonValue> out;
  std::set<std::string> emitted;
  for (const Clip& c : clips) {
    if (!collapses(c)) {
      out.push_back(compactClip(c));
      continue;
    }
    const std::string& group = *c.caption_group;
    // The first member met emits the row for the whole group; later members stop here.
    if (!emitted.insert(group).second) continue;
    Frame first = 0, last = 0;
    bool any = false;
    std::string text;
    // Scans the whole list again, so members need not be adjacent or in time order.
    for (const Clip& m : clips) {
      if (!m.caption_group || *m.caption_group != group) continue;
      Frame in = m.timeline_in.value_or(0), outF = m.timeline_out.value_or(0);
      // The flag lets the first member set both bounds. Members at 30..60 and 60..95 give 30..95,
      // whereas taking the minimum with the initial 0 would give 0..95.
      first = any ? std::min(first, in) : in;
      last = any ? std::max(last, outF) : outF;
      any = true;
      std::string words = clipText(m);
      // Members without words add no blank, though they still count towards the row's count and
      // span.
      if (!words.empty()) text += (text.empty() ? "" : " ") + words;
    }
    // Length is measured in UTF-16 units, and the ellipsis comes on top of the limit. A text of
    // exactly 240 units is kept whole.
    if (utf16Length(text) > CAPTION_ROW_TEXT_UNITS)
      text = std::string(utf16Prefix(text, CAPTION_ROW_TEXT_UNITS)) + "\u2026";
    JsonValue row = JsonValue::object();
    row.set("kind", "caption_group");
    row.set("caption_group", group);
    row.set("timeline_in", frameValue(first));
    row.set("timeline_out", frameValue(last));
    row.set("count", static_cast<long long>(members[group]));
    row.set("text", text);
    row.set("note",
            "collapsed; restyle with update_text{caption_group}, or pass caption_detail:true for "
            "each clip");
    out.push_back(row);
  }
  return out;
}

bool MutationDelta::empty() const {
  return clips.empty() && shifted.empty() && removed_ids.empty() && created_tracks.empty() &&
         !clips_note;
}

JsonValue MutationDelta::toValue() const {
  JsonValue out = JsonValue::object();
  if (!clips.empty()) {
    JsonValue list = JsonValue::array();
    for (const auto& c : clips) list.push(c);
    out.set("clips", list);
  }
  if (!shifted.empty()) {
    JsonValue list = JsonValue::array();
    for (const auto& r : shifted) {
      JsonValue rule = JsonValue::object();
      rule.set("track", r.track);
      rule.set("from_frame", frameValue(r.from_frame));
      rule.set("by", frameValue(r.by));
      rule.set("count", static_cast<long long>(r.count));
      list.push(rule);
    }
    out.set("shifted", list);
  }
  auto texts = [](const std::vector<std::string>& v) {
    JsonValue list = JsonValue::array();
    for (const auto& s : v) list.push(s);
    return list;
  };
  if (!removed_ids.empty()) out.set("removed_ids", texts(removed_ids));
  if (!created_tracks.empty()) out.set("created_tracks", texts(created_tracks));
  if (clips_note) out.set("clips_note", *clips_note);
  return out;
}

// Each indexed id ends up unchanged, removed, shifted or changed. Clips on skipped tracks enter
// neither index, so they are not mistaken for removed or new ones.
MutationDelta diffTimeline(const Timeline& before, const Timeline& after) {
  MutationDelta delta;
  std::vector<bool> skipAfter = untouchedTracks(before, after);
  std::vector<bool> skipBefore(before.tracks.size(), false);
  for (std::size_t k = 0; k < skipAfter.size() && k < skipBefore.size(); ++k)
    skipBefore[k] = skipAfter[k];
  std::vector<std::string_view> beforeOrder, afterOrder;
  auto was = indexClips(before, skipBefore, &beforeOrder);
  auto now = indexClips(after, skipAfter, &afterOrder);
  bool repeated = false;
  // Looks for an id that sits on both a skipped and a compared track, where the partial indexes
  // could pick a different clip from the one a full lookup finds.
  for (std::size_t k = 0; k < skipAfter.size() && !repeated; ++k) {
    if (!skipAfter[k]) continue;
    for (const Clip& c : after.tracks[k].clips)
      if (c.id && (was.count(*c.id) || now.count(*c.id))) {
        repeated = true;
        break;
      }
  }
  if (repeated) {
    std::fill(skipBefore.begin(), skipBefore.end(), false);
    std::fill(skipAfter.begin(), skipAfter.end(), false);
    // indexClips appends to these lists, so the first pass must be cleared or its ids would be
    // handled twice.
    beforeOrder.clear();
    afterOrder.clear();
    was = indexClips(before, skipBefore, &beforeOrder);
    now = indexClips(after, skipAfter, &afterOrder);
  }

  for (const auto& id : beforeOrder)
    if (!now.count(id)) delta.removed_ids.emplace_back(id);
  std::set<std::string> oldTracks;
  for (const Track& t : before.tracks)
    if (t.id) oldTracks.insert(*t.id);
  // Tracks are matched by id alone, so reordering creates none. A deleted track has no entry of
  // its own; its clips that are gone show up in removed_ids.
  for (const Track& t : after.tracks)
    if (t.id && !oldTracks.count(*t.id)) delta.created_tracks.push_back(*t.id);

  // These point at entries of `now`, which must not be modified from here on.
  std::vector<const Indexed*> changed;
  // Keyed by track id and distance, each clip paired with its start before the edit.
  std::map<std::pair<std::string, Frame>, std::vector<std::pair<const Indexed*, Frame>>> shifts;
  for (const auto& id : afterOrder) {
    const Indexed& cur = now.at(id);
    auto old = was.find(id);
    if (old == was.end()) {
      changed.push_back(&cur);
      continue;
    }
    const Indexed& prev = old->second;
    // A clip moved to another track is a change even when its record is identical. Most clips
    // of an edit are untouched copies, which the typed comparison settles without writing
    // either record out; the serialised form decides the rest.
    // A clip of a track the edit left alone is the very record of the state before it.
    const bool sameTrack = *cur.track == *prev.track;
    if (sameTrack && (cur.clip == prev.clip || sameClip(*cur.clip, *prev.clip))) continue;
    // From here to the end of the loop body this string hides the index of the same name.
    const std::string was = clipToValue(*prev.clip).dump();
    if (sameTrack && clipToValue(*cur.clip).dump() == was) continue;
    Frame d = cur.start - prev.start;
    // Both ends must move equally. 100..150 to 70..120 is a shift of -30, but trimming to 110..150
    // moves the start by 10 and the end by 0, so it counts as a change.
    if (sameTrack && d != 0 && cur.end - prev.end == d) {
      // Puts the old times back on a copy: if that serialises like the old record, the move was
      // the only difference. A clip that also changed its volume fails this and is listed in full.
      Clip putBack = *cur.clip;
      putBack.timeline_in = prev.clip->timeline_in;
      putBack.timeline_out = prev.clip->timeline_out;
      if (clipToValue(putBack).dump() == was) {
        shifts[{*cur.track, d}].push_back({&cur, prev.start});
        continue;
      }
    }
    changed.push_back(&cur);
  }

  for (const auto& [key, run] : shifts) {
    // One or two clips are listed individually. They are appended out of order here, which the
    // sort below puts right.
    if (run.size() < 3) {
      for (const auto& [clip, oldStart] : run) changed.push_back(clip);
      continue;
    }
    // Clips that started at 100, 130 and 170 and each moved by -30 become one rule with from_frame
    // 100, by -30 and count 3.
    Frame from = run.front().second;
    for (const auto& entry : run) from = std::min(from, entry.second);
    delta.shifted.push_back({key.first, from, key.second, run.size()});
  }
  std::stable_sort(delta.shifted.begin(), delta.shifted.end(),
                   [](const ShiftRule& a, const ShiftRule& b) {
                     return std::tie(a.track, a.from_frame) < std::tie(b.track, b.from_frame);
                   });
  // Sorting comes before the cut below, so the clips kept are the first by track id and then by
  // new start.
  std::stable_sort(changed.begin(), changed.end(), [](const Indexed* a, const Indexed* b) {
    return std::tie(*a->track, a->start) < std::tie(*b->track, b->start);
  });

  for (const Indexed* c : changed) {
    if (delta.clips.size() == MAX_DELTA_CLIPS) break;
    JsonValue entry = compactClip(*c->clip);
    // The clip's own fields do not say which track holds it, so the entry adds it.
    entry.set("track", *c->track);
    delta.clips.push_back(entry);
  }
  // With 42 changed clips the note reads "showing 30 of 42". The 30 is written out in the text, so
  // it has to change together with MAX_DELTA_CLIPS.
  if (changed.size() > MAX_DELTA_CLIPS)
    delta.clips_note = "showing 30 of " + std::to_string(changed.size()) +
                       " changed clips — re-read get_timeline for the rest";
  return delta;
}

}  // namespace rk::timeline
