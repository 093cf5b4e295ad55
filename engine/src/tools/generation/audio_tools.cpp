/*
 * Two generation tools, speech and music, that check their arguments, submit a background job and
 * answer at once with a media reference the timeline can already use. Each handler settles voice,
 * model and prompt text first, so a bad argument is refused before the cloud client is asked for.
 * The slow part lives in the spec's run closure, which calls the proxy, decodes the base64 audio
 * and returns it with its measured length, rate and channel count. Speech arrives as raw samples
 * and gets a WAV header here, while music arrives as an encoded file and goes through ffmpeg on a
 * worker.
 */
#include <cmath>
#include <regex>

#include "api/client.h"
#include "jobs/generation.h"
#include "media/probe.h"
#include "store/paths.h"
#include "tools/generation/generation_tools.h"
#include "tools/generation/models.h"
#include "tools/host/ffmpeg_output.h"
#include "tools/vision/ai_support.h"

namespace rk::tools {

// Prepends the 44-byte PCM header to samples that must already be 16-bit little-endian and
// interleaved, since the bytes are appended unchanged. One second of mono at 24000 Hz is 48000
// bytes, giving a RIFF size of 48036, a byte rate of 48000 and a block size of 2.
std::string wavFromPcm(std::string_view pcm, int rate, int channels) {
  // RIFF numbers are little-endian, so bytes are emitted by shifting, whatever the host's order:
  // 24000 (0x5DC0) becomes C0 5D 00 00.
  auto le32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto le16 = [](std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  };
  std::string out = "RIFF";
  // The RIFF size leaves out its own 8 leading bytes, hence 36 and not 44 on top of the samples.
  le32(out, static_cast<std::uint32_t>(36 + pcm.size()));
  out += "WAVEfmt ";
  le32(out, 16);
  // Format tag 1 means uncompressed PCM, whose fmt block is the 16 bytes announced just before.
  le16(out, 1);
  le16(out, static_cast<std::uint16_t>(channels));
  le32(out, static_cast<std::uint32_t>(rate));
  le32(out, static_cast<std::uint32_t>(rate * channels * 2));
  le16(out, static_cast<std::uint16_t>(channels * 2));
  le16(out, 16);
  out += "data";
  le32(out, static_cast<std::uint32_t>(pcm.size()));
  out += pcm;
  return out;
}

namespace {

using jobs::GeneratedOutput;

// Reads a "key=number" parameter out of a MIME string, ignoring case: "audio/L16;rate=16000" with
// key "rate" gives 16000. A missing key, a zero or a number too large for int gives the fallback,
// so the result is positive as long as the fallback is, and the duration division in
// generateVoiceover relies on that.
int mimeParam(const std::string& mime, const char* key, int fallback) {
  const std::regex re(std::string(key) + R"(=(\d+))", std::regex::icase);
  std::smatch m;
  if (std::regex_search(mime, m, re)) {
    try {
      const int v = std::stoi(m[1]);
      if (v > 0) return v;
    } catch (const std::exception&) {
    }
  }
  return fallback;
}

Task<Json> generateVoiceover(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::string text = textArg(args, "text");
  if (text.empty()) co_return refusal("text must be a non-empty string");
  std::string voice = textArg(args, "voice");
  if (voice.empty()) voice = gen::DEFAULT_VOICE;
  const auto names = gen::sortedVoiceNames();
  if (std::find(names.begin(), names.end(), voice) == names.end()) {
    co_return refusal("unknown voice '" + voice + "'; choose one of " + Json(names).dump());
  }
  std::string style = textArg(args, "style");
  const std::string language = textArg(args, "language");
  const std::string modelArg = textArg(args, "model");
  // The default id has to stay listed under the "tts" kind, because only an id given by the caller
  // is tested for null before model is used.
  const gen::AudioModel* model = gen::findAudioModel(gen::DEFAULT_TTS_MODEL, "tts");
  if (!modelArg.empty()) {
    model = gen::findAudioModel(modelArg, "tts");
    if (!model) {
      co_return refusal("unknown tts model '" + modelArg + "'; options: " + gen::audioIds("tts"));
    }
  }
  while (!style.empty() && style.back() == ':') style.pop_back();
  // Trailing colons go first because one is added back when the style is joined to the text: "Say
  // warmly::" and "Hello" are spoken as "Say warmly: Hello", and a style of colons alone counts as
  // none.
  style = trim(style);
  const std::string spoken = style.empty() ? text : style + ": " + text;
  auto client = cloudClient(*ctx);
  if (!client) co_return noCloudResult();

  const std::string backend = model->backend_id;
  jobs::SubmitSpec spec = newGenerationSpec(ctx->store);
  spec.tool = "generate_voiceover";
  spec.label = "a voiceover";
  spec.mediaKind = media::MediaKind::Audio;
  spec.filename = [](int) { return std::string("voiceover.wav"); };
  // The recorded prompt is the bare text; the style prefix goes only into the request.
  spec.source = {{"origin", "generated"}, {"model", backend}, {"prompt", text}};
  spec.origin = ctx->origin;
  const Json body = {
      {"args", {{"model", backend}, {"text", spoken}, {"voice", voice}, {"language", language}}}};
  // A coroutine lambda reads its captures from the closure object, not from its own frame, so the
  // closure must stay alive until the task it returned has finished.
  spec.run = [client, body]() -> Task<std::vector<GeneratedOutput>> {
    auto call = client->callAiProxy("voiceover", body, nullptr);
    const Json answer = co_await std::move(call);
    const Json result = answer.value("result", Json::object());
    const std::string pcmB64 = textOf(result, "pcm_b64");
    // An ok answer without samples counts as a failure too, and the service's own error text wins
    // over the generic one.
    if (!result.value("ok", false) || pcmB64.empty()) {
      const std::string error = textOf(result, "error");
      throw std::runtime_error(error.empty() ? "voiceover synthesis failed" : error);
    }
    const std::string pcm = api::fromB64(pcmB64);
    const std::string mime = textOf(result, "mime");
    const int rate = mimeParam(mime, "rate", 24000);
    const int channels = mimeParam(mime, "channels", 1);
    const std::string wav = wavFromPcm(pcm, rate, channels);
    // Two bytes per sample, then channels, then rate: 96000 bytes of stereo at 24000 Hz last 1
    // second. The cast comes first to keep the division from truncating.
    const double seconds = static_cast<double>(pcm.size()) / 2 / channels / rate;
    co_return std::vector<GeneratedOutput>{
        {Bytes(wav.begin(), wav.end()),
         ".wav",
         {{"duration_s", roundTo(seconds, 3)}, {"sample_rate", rate}, {"channels", channels}}}};
  };
  auto submit = jobs::submitGeneration(std::move(spec));
  const jobs::SubmitResult submitted = co_await std::move(submit);
  co_return Json{{"ok", true},
                 {"status", "generating"},
                 {"voice", voice},
                 {"model", backend},
                 {"style", style.empty() ? Json(nullptr) : Json(style)},
                 {"language", language.empty() ? Json(nullptr) : Json(language)},
                 {"media_ref", submitted.mediaRefs.front()},
                 {"note",
                  "Voiceover is being generated; you can place it now. Word timings become "
                  "available from get_transcript once it lands."}};
}

Task<Json> generateMusic(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::string prompt = textArg(args, "prompt");
  const std::string mood = textArg(args, "mood");
  const std::string genre = textArg(args, "genre");
  std::string lyrics = textArg(args, "lyrics");
  std::string styleInstructions = textArg(args, "style_instructions");
  bool instrumental = notFalse(args, "instrumental");
  if (prompt.empty() && mood.empty() && genre.empty()) {
    co_return refusal("provide at least one of prompt, mood, or genre");
  }
  std::optional<double> bpm;
  // An explicit null is treated like a missing argument, while a value that is present but not
  // numeric is refused; seed follows the same rule.
  if (args.contains("bpm") && !args["bpm"].is_null()) {
    bpm = numArg(args, "bpm");
    if (!bpm) co_return refusal("bpm must be a number");
  }
  std::optional<long long> seed;
  if (args.contains("seed") && !args["seed"].is_null()) {
    seed = intArg(args, "seed");
    if (!seed) co_return refusal("seed must be an integer");
  }
  const std::string modelArg = textArg(args, "model");
  const gen::AudioModel* model = gen::findAudioModel(gen::DEFAULT_MUSIC_MODEL, "music");
  if (!modelArg.empty()) {
    model = gen::findAudioModel(modelArg, "music");
    if (!model) {
      co_return refusal("unknown music model '" + modelArg +
                        "'; options: " + gen::audioIds("music"));
    }
  }
  // Unsupported fields are dropped before lyrics are allowed to switch instrumental off, so lyrics
  // the model can't sing leave an instrumental request as it was.
  if (!model->supports_lyrics) lyrics.clear();
  if (!model->supports_style_instructions) styleInstructions.clear();
  if (!lyrics.empty()) instrumental = false;
  std::vector<std::string> parts;
  for (const auto& p : {genre, mood}) {
    if (!p.empty()) parts.push_back(p);
  }
  // The tempo is cut to a whole number and zero is left out. Genre "jazz", mood "calm", bpm 92.7
  // and prompt "rainy night" with instrumental on compose to "jazz, calm, 92 BPM, instrumental,
  // rainy night".
  if (bpm && *bpm != 0) parts.push_back(std::to_string(static_cast<long long>(*bpm)) + " BPM");
  if (!styleInstructions.empty()) parts.push_back(styleInstructions);
  if (instrumental) parts.push_back("instrumental");
  if (!prompt.empty()) parts.push_back(prompt);
  std::string composed;
  for (std::size_t i = 0; i < parts.size(); ++i) composed += (i ? ", " : "") + parts[i];
  if (!lyrics.empty())
    composed += (composed.empty() ? "" : "\n") + std::string("Lyrics:\n") + lyrics;
  // Backs up the word "instrumental" in the prompt; with vocals wanted it is sent empty.
  const std::string negative = instrumental ? "vocals, singing, lyrics, spoken word" : "";
  auto client = cloudClient(*ctx);
  if (!client) co_return noCloudResult();

  const std::string backend = model->backend_id;
  jobs::SubmitSpec spec = newGenerationSpec(ctx->store);
  spec.tool = "generate_music";
  spec.label = "a music bed";
  spec.mediaKind = media::MediaKind::Audio;
  spec.filename = [](int) { return std::string("music.wav"); };
  spec.source = {{"origin", "generated"}, {"model", backend}, {"prompt", composed}};
  spec.origin = ctx->origin;
  const Json body = {{"args",
                      {{"backend_id", backend},
                       {"prompt", composed},
                       {"interactions", model->interactions},
                       {"negative_prompt", negative},
                       {"seed", seed ? Json(*seed) : Json(nullptr)}}}};
  // The conversion runs detached from the turn, so it keeps its own runner and store.
  auto runner = ctx->runner;
  auto store = ctx->store;
  spec.run = [client, body, runner, store, composed,
              backend]() -> Task<std::vector<GeneratedOutput>> {
    auto call = client->callAiProxy("music", body, nullptr);
    const Json answer = co_await std::move(call);
    const Json result = answer.value("result", Json::object());
    const std::string audioB64 = textOf(result, "audio_b64");
    if (!result.value("ok", false) || audioB64.empty()) {
      const std::string error = textOf(result, "error");
      throw std::runtime_error(error.empty() ? "music generation failed" : error);
    }
    std::string format = textOf(result, "format");
    if (format.empty()) format = "wav";
    const std::string raw = api::fromB64(audioB64);
    const Json lyricsOut = result.contains("lyrics") && result["lyrics"].is_string()
                               ? result["lyrics"]
                               : Json(nullptr);
    // File writes, ffmpeg and the probe all block, so they run on a worker. Everything is captured
    // by value, which gives the worker its own copies of the audio and strings and a share in the
    // runner.
    auto convert = onWorker([=]() -> GeneratedOutput {
      // The differing prefixes keep source and result apart even when both end in .wav, as ffmpeg
      // can't read and overwrite one file in a single run.
      const std::string src =
          store.prepareArtifact("generated/music_src_" + media::shortHash(composed) +
                                (format == "mp3" ? ".mp3" : ".wav"));
      store.writeBytesAtomic(src, Bytes(raw.begin(), raw.end()));
      const std::string out = store.prepareArtifact(
          "generated/music_" + media::shortHash(composed + "|" + backend) + ".wav");
      const auto r =
          ffmpegToFile(store, *runner, nullptr, {"-nostdin", "-i", src, "-c:a", "pcm_s16le"}, out);
      std::string landed = src;
      if (r.code == 0) landed = out;
      // Length, rate and channels are measured from the file on disk and not taken from the
      // service's answer.
      const Json probe = media::probePath(*runner, landed);
      const Json audio = probe.value("audio", Json(nullptr));
      // Covers a probe with no audio object, a missing key and a value that isn't a number, each
      // of which yields the fallback.
      auto audioNum = [&](const char* key, double fallback) {
        if (!audio.is_object() || !audio.contains(key)) return fallback;
        const auto v = media::numOrNull(audio[key]);
        return v ? *v : fallback;
      };
      const double duration = probe.contains("duration_s") && probe["duration_s"].is_number()
                                  ? probe["duration_s"].get<double>()
                                  : 0;
      return {store.readBytes(landed),
              ".wav",
              {{"duration_s", roundTo(duration, 3)},
               {"sample_rate", audioNum("sample_rate", 48000)},
               {"channels", audioNum("channels", 2)},
               {"lyrics", lyricsOut}}};
    });
    GeneratedOutput output = co_await std::move(convert);
    std::vector<GeneratedOutput> outputs;
    // Moved in, because a braced vector initializer would copy the whole audio buffer.
    outputs.push_back(std::move(output));
    co_return outputs;
  };
  auto submit = jobs::submitGeneration(std::move(spec));
  const jobs::SubmitResult submitted = co_await std::move(submit);
  // Prompt and instrumental are reported as finally settled, so the caller sees the composed text
  // and whether lyrics overrode its flag.
  co_return Json{{"ok", true},
                 {"model", backend},
                 {"prompt", composed},
                 {"instrumental", instrumental},
                 {"seed", seed ? Json(*seed) : Json(nullptr)},
                 {"status", "generating"},
                 {"media_ref", submitted.mediaRefs.front()}};
}

}  // namespace

// These names are repeated as spec.tool inside the handlers, so a rename has to touch both places.
void registerAudioTools(ClientToolRegistry& registry) {
  registry.add("generate_voiceover", generateVoiceover);
  registry.add("generate_music", generateMusic);
}

}  // namespace rk::tools
