/*
 * Holds the fixed catalog of models, voices and languages and answers questions about it. Each
 * table is a function-local static, built once on first use and never changed, so the lookups can
 * hand out pointers into it that stay valid while the program runs. The finders return one entry
 * for checking a request, the id joiners supply text for refusals, and listModels turns the tables
 * into the list_models answer. An empty list in an entry means that the model doesn't have that
 * lever.
 */
#include "tools/generation/models.h"

#include <algorithm>

namespace rk::tools::gen {

const std::vector<GenModel>& genModels() {
  static const std::vector<GenModel> models = [] {
    std::vector<GenModel> m;
    const std::vector<std::string> imageRatios = {"9:16", "16:9", "1:1"};
    const std::vector<std::string> k124 = {"1K", "2K", "4K"};
    const std::vector<std::string> lmh = {"low", "medium", "high"};
    // Shared values of the image models: the three ratios, no durations, at most 4 images, no
    // start or end frame, but reference images allowed. The initializers are positional, so a
    // field added to GenModel must be added here and in the video helper at the same place.
    auto image = [&](std::string id, std::string provider, std::string backend, std::string label,
                     std::vector<std::string> res, std::vector<std::string> qual) {
      GenModel g{std::move(id),
                 "image",
                 std::move(provider),
                 std::move(backend),
                 std::move(label),
                 imageRatios,
                 {},
                 std::move(res),
                 std::move(qual),
                 4,
                 false,
                 false,
                 true};
      m.push_back(std::move(g));
    };
    // The last two arguments are resolutions and qualities. The first resolution is what
    // generateImage uses when none is given, so reordering a list changes that default.
    image("nano-banana", "gemini", "gemini-2.5-flash-image", "Nano Banana", {}, {});
    image("nano-banana-pro", "gemini", "gemini-3-pro-image", "Nano Banana Pro", k124, {});
    image("nano-banana-2", "gemini", "gemini-3.1-flash-image", "Nano Banana 2", k124, {});
    image("nano-banana-2-lite", "gemini", "gemini-3.1-flash-lite-image", "Nano Banana 2 Lite",
          {"1K"}, {});
    image("gpt-image-1.5", "gpt-image", "gpt-image-1.5", "GPT Image 1.5", {}, lmh);
    image("gpt-image-2", "gpt-image", "gpt-image-2", "GPT Image 2", k124, lmh);
    image("mai-image-2.5", "mai", "MAI-Image-2.5", "MAI Image 2.5", {}, {});
    // Video models share everything but id, backend and label. The 0 stands in the max_images
    // field, which applies to images only, and the three flags allow start frame, end frame and
    // reference images.
    auto video = [&](std::string id, std::string backend, std::string label) {
      m.push_back(GenModel{std::move(id),
                           "video",
                           "gemini",
                           std::move(backend),
                           std::move(label),
                           {"9:16", "16:9"},
                           {4, 6, 8},
                           {"720p", "1080p"},
                           {},
                           0,
                           true,
                           true,
                           true});
    };
    video("veo-3.1", "veo-3.1-generate-001", "Veo 3.1");
    video("veo-3.1-fast", "veo-3.1-fast-generate-001", "Veo 3.1 Fast");
    video("veo-3.1-lite", "veo-3.1-lite-generate-001", "Veo 3.1 Lite");
    return m;
  }();
  return models;
}

// The speech rows stop after the label, leaving their four flags at false. For music the flags
// are, in order, instrumental, lyrics, style instructions and interactions; "lyria" has only the
// first.
const std::vector<AudioModel>& audioModels() {
  static const std::vector<AudioModel> models = {
      {"gemini-tts-flash", "tts", "gemini-3.1-flash-tts-preview", "Gemini Flash TTS"},
      {"gemini-tts-flash-2.5", "tts", "gemini-2.5-flash-preview-tts", "Gemini 2.5 Flash TTS"},
      {"gemini-tts-pro-2.5", "tts", "gemini-2.5-pro-preview-tts", "Gemini 2.5 Pro TTS"},
      {"lyria", "music", "lyria-002", "Lyria", true, false, false, false},
      {"lyria-3-clip", "music", "lyria-3-clip-preview", "Lyria 3 Clip", true, true, true, true},
      {"lyria-3-pro", "music", "lyria-3-pro-preview", "Lyria 3 Pro", true, true, true, true},
  };
  return models;
}

// The kind must match too, so a video id given to the image tool is reported as unknown. Returns
// null when nothing matches, and callers must test for it.
const GenModel* findGenModel(const std::string& id, const std::string& kind) {
  for (const auto& m : genModels()) {
    if (m.id == id && m.kind == kind) return &m;
  }
  return nullptr;
}

const AudioModel* findAudioModel(const std::string& id, const std::string& category) {
  for (const auto& m : audioModels()) {
    if (m.id == id && m.category == category) return &m;
  }
  return nullptr;
}

std::string genIds(const std::string& kind) {
  std::string out;
  for (const auto& m : genModels()) {
    // The separator is written before every id but the first, giving "a, b" without a trailing
    // comma. A kind with no entries yields an empty string.
    if (m.kind == kind) out += (out.empty() ? "" : ", ") + m.id;
  }
  return out;
}

std::string audioIds(const std::string& category) {
  std::string out;
  for (const auto& m : audioModels()) {
    if (m.category == category) out += (out.empty() ? "" : ", ") + m.id;
  }
  return out;
}

// Voice stores bare char pointers; the string literals here live as long as the program, so
// nothing has to own them. DEFAULT_VOICE must remain one of these names.
const std::vector<Voice>& ttsVoices() {
  static const std::vector<Voice> voices = {
      {"Zephyr", "bright, clear"},
      {"Puck", "upbeat, energetic, hype"},
      {"Charon", "informative, neutral narrator (good default for explainers)"},
      {"Kore", "firm, confident, authoritative"},
      {"Fenrir", "excitable, high-energy"},
      {"Leda", "youthful, casual"},
      {"Orus", "firm"},
      {"Aoede", "breezy, casual, light"},
      {"Callirrhoe", "easy-going"},
      {"Autonoe", "bright"},
      {"Enceladus", "breathy"},
      {"Iapetus", "clear"},
      {"Umbriel", "easy-going"},
      {"Algieba", "smooth, calm"},
      {"Despina", "smooth"},
      {"Erinome", "clear"},
      {"Algenib", "gravelly"},
      {"Rasalgethi", "informative"},
      {"Laomedeia", "upbeat"},
      {"Achernar", "soft"},
      {"Alnilam", "firm"},
      {"Schedar", "even"},
      {"Gacrux", "mature"},
      {"Pulcherrima", "forward"},
      {"Achird", "friendly, warm, approachable"},
      {"Zubenelgenubi", "casual"},
      {"Vindemiatrix", "gentle, soft"},
      {"Sadachbia", "lively"},
      {"Sadaltager", "knowledgeable documentary expert"},
      {"Sulafat", "warm storyteller"},
  };
  return voices;
}

// Codes have two or three letters, as in "en" and "ceb", and are passed on in this order.
const std::vector<std::string>& ttsLanguages() {
  static const std::vector<std::string> langs = {
      "ar",  "bn", "nl", "en", "fr", "de", "hi",  "id",  "it",  "ja", "ko", "mr", "pl",
      "pt",  "ro", "ru", "es", "ta", "te", "th",  "tr",  "uk",  "vi", "af", "sq", "am",
      "hy",  "az", "eu", "be", "bg", "my", "ca",  "ceb", "cmn", "hr", "cs", "da", "et",
      "fil", "fi", "gl", "ka", "el", "gu", "ht",  "he",  "hu",  "is", "jv", "kn", "kok",
      "lo",  "la", "lv", "lt", "lb", "mk", "mai", "mg",  "ms",  "ml", "mn", "ne", "nb",
      "nn",  "or", "ps", "fa", "pa", "sr", "sd",  "si",  "sk",  "sl", "sw", "sv", "ur"};
  return langs;
}

// Sorts a copy and leaves the table in its own order. The comparison is by bytes, which is
// alphabetical here since all names start with a capital.
std::vector<std::string> sortedVoiceNames() {
  std::vector<std::string> names;
  for (const auto& v : ttsVoices()) names.emplace_back(v.name);
  std::sort(names.begin(), names.end());
  return names;
}

// An empty type lists everything. An unknown type matches nothing and still returns ok true, with
// an empty models array and the defaults.
Json listModels(const std::string& type) {
  Json models = Json::array();
  for (const auto& m : genModels()) {
    if (!type.empty() && type != m.kind) continue;
    Json e = {
        {"id", m.id}, {"kind", m.kind}, {"label", m.label}, {"aspect_ratios", m.aspect_ratios}};
    // Levers the model lacks are omitted instead of sent as empty lists: "nano-banana" shows
    // neither resolutions nor qualities. Provider and backend id are not included in the answer.
    if (!m.durations.empty()) e["durations"] = m.durations;
    if (!m.resolutions.empty()) e["resolutions"] = m.resolutions;
    if (!m.qualities.empty()) e["qualities"] = m.qualities;
    if (m.kind == "image") {
      e["max_images"] = m.max_images;
      e["supports_reference_images"] = m.supports_reference_images;
    } else {
      e["supports_start_frame"] = m.supports_start_frame;
      e["supports_end_frame"] = m.supports_end_frame;
      e["supports_reference_images"] = m.supports_reference_images;
    }
    models.push_back(std::move(e));
  }
  // Speech and music models are both listed under the kind "audio" and told apart by category, so
  // "tts" or "music" as a type finds nothing.
  if (type.empty() || type == "audio") {
    const auto voices = sortedVoiceNames();
    for (const auto& m : audioModels()) {
      Json e = {{"id", m.id}, {"kind", "audio"}, {"category", m.category}, {"label", m.label}};
      if (m.category == "tts") {
        // Needs at least three voices in the table. With the present names the sample is Achernar,
        // Achird and Algenib, while voiceCount gives the full 30.
        e["voicesSample"] = Json::array({voices[0], voices[1], voices[2]});
        e["voiceCount"] = ttsVoices().size();
        e["defaultVoice"] = DEFAULT_VOICE;
        e["language_detection"] = "auto";
        e["languages"] = ttsLanguages();
      } else {
        e["supports_instrumental"] = m.supports_instrumental;
        e["supports_lyrics"] = m.supports_lyrics;
        e["supports_style_instructions"] = m.supports_style_instructions;
      }
      models.push_back(std::move(e));
    }
  }
  // The defaults cover all four categories whatever the type filter was.
  return {{"ok", true},
          {"models", models},
          {"defaults",
           {{"image", DEFAULT_IMAGE_MODEL},
            {"video", DEFAULT_VIDEO_MODEL},
            {"tts", DEFAULT_TTS_MODEL},
            {"music", DEFAULT_MUSIC_MODEL}}}};
}

}  // namespace rk::tools::gen
