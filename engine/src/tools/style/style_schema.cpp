/*
 * Splits a style's markdown at its "## " headings and sorts the sections into a fixed set of
 * dimensions. Each heading is normalised and looked up in an alias table; one that matches
 * nothing, or whose dimension is already filled, goes to the extra sections under its own heading
 * text. The dimension list then decides what is reported as present or missing, so an id used in
 * the alias table must also be in that list, or its section is stored but never reported.
 */
#include "tools/style/style_schema.h"

#include <cctype>
#include <sstream>

#include "store/paths.h"

namespace rk::tools::style {

// The order here is the order of ids in the present and missing lists; the last field marks a
// dimension as required.
const std::vector<Dimension>& styleDimensions() {
  static const std::vector<Dimension> dims = {
      {"identity", "Identity", true},
      {"pacing", "Pacing", true},
      {"density", "Density", true},
      {"composition", "Composition", true},
      {"captions", "Text", true},
      {"sourcing", "Sourcing", true},
      {"footage_motion", "Footage Motion", false},
      {"color", "Color Grade", false},
      {"effects", "Effects", false},
      {"transitions", "Transitions", false},
      {"transform", "Transform & Animation", false},
      {"audio", "Audio", false},
      {"narrative", "Narrative", false},
  };
  return dims;
}

namespace {

// Keys must be written as normalizeHeading returns them: lower case, single spaces, no punctuation
// and no "and". A key such as "b-roll sources" could never match.
const std::map<std::string, std::string>& aliases() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    auto add = [&](const char* id, std::initializer_list<const char*> names) {
      for (const char* n : names) t[n] = id;
    };
    add("identity", {"identity", "editorial summary", "summary"});
    add("pacing", {"pacing", "pacing rhythm", "rhythm", "when to cut"});
    add("density", {"density", "density restraint", "restraint", "intensity"});
    add("composition", {"composition", "framing", "layout"});
    add("captions", {"captions", "captions text", "text"});
    add("sourcing", {"sourcing", "sources", "b roll sources", "broll sources"});
    add("footage_motion",
        {"footage motion", "motion", "motion intensity", "movement", "internal motion", "energy"});
    add("color", {"color grade", "color grading", "color", "colour", "grade", "look", "look color",
                  "visual identity"});
    add("effects", {"effects", "effect", "stylization", "stylisation", "visual effects", "vfx"});
    add("transitions", {"transitions", "transition"});
    add("transform", {"transform animation", "transform", "animation", "clip animation"});
    add("audio", {"audio", "sound", "music", "sound design"});
    add("narrative", {"narrative", "narrative structure", "structure", "story", "story structure"});
    return t;
  }();
  return table;
}

}  // namespace

std::string normalizeHeading(const std::string& heading) {
  std::string s;
  for (unsigned char c : trim(heading)) {
    c = static_cast<unsigned char>(std::tolower(c));
    // Bytes from 0x80 up become spaces whatever the locale, so a UTF-8 dash separates words just
    // as "-" does.
    s += (std::isalnum(c) && c < 0x80) ? static_cast<char>(c) : ' ';
  }
  std::istringstream words(s);
  std::string word, out;
  while (words >> word) {
    // "Density and Restraint" and "Density & Restraint" both become "density restraint", so one
    // alias serves both.
    if (word == "and") continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::optional<std::string> dimensionOf(const std::string& heading) {
  auto it = aliases().find(normalizeHeading(heading));
  if (it == aliases().end()) return std::nullopt;
  return it->second;
}

ParsedStyle parseStyleMarkdown(const std::string& name, const std::string& body) {
  (void)name;
  ParsedStyle out;
  std::vector<std::string> preamble;
  std::optional<std::string> heading;
  std::vector<std::string> lines;
  // Closes the section being collected; before the first heading it stores nothing, as that text
  // is in the preamble.
  auto flush = [&] {
    std::string content;
    for (std::size_t i = 0; i < lines.size(); ++i) content += (i ? "\n" : "") + lines[i];
    content = trim(content);
    if (!heading) return;
    const auto id = dimensionOf(*heading);
    // The first section of a dimension wins: with "Audio" followed by "Music", the second goes to
    // the extras.
    if (id && !out.sections.count(*id)) {
      out.sections[*id] = content;
    } else {
      out.extra_sections.emplace_back(*heading, content);
    }
  };
  std::istringstream in(body);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Needs whitespace right after two hashes, so "### Cuts" and "##Cuts" stay in the section's
    // text.
    const bool h2 = line.size() > 2 && line.compare(0, 2, "##") == 0 &&
                    std::isspace(static_cast<unsigned char>(line[2]));
    if (h2) {
      flush();
      heading = trim(line.substr(2));
      lines.clear();
      first = false;
      continue;
    }
    if (!heading) {
      if (first && preamble.empty() && trim(line).empty()) continue;
      preamble.push_back(line);
    } else {
      lines.push_back(line);
    }
  }
  // No heading follows the last section, so it is stored here.
  flush();
  // A leading "# <title>" line is not part of the preamble.
  while (!preamble.empty() && trim(preamble.front()).empty()) preamble.erase(preamble.begin());
  if (!preamble.empty() && preamble.front().rfind("# ", 0) == 0) preamble.erase(preamble.begin());
  std::string pre;
  for (std::size_t i = 0; i < preamble.size(); ++i) pre += (i ? "\n" : "") + preamble[i];
  pre = trim(pre);
  // An identity section, even an empty one, keeps the preamble out.
  if (!out.sections.count("identity") && !pre.empty()) out.sections["identity"] = pre;
  for (const auto& d : styleDimensions()) {
    const bool present = out.sections.count(d.id) > 0;
    if (d.required) {
      (present ? out.present_required : out.missing_required).push_back(d.id);
    } else if (present) {
      out.present_optional.push_back(d.id);
    }
  }
  return out;
}

}  // namespace rk::tools::style
