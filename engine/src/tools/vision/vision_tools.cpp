/*
 * Answers questions about images by sending them to a vision model through the cloud client. Each
 * tool checks its arguments and the client first, prepares image files on a worker, loads them as
 * base64 records under short keys, makes one proxy call that lists those keys, and reshapes the
 * reply. Two tools send compact JPEGs and return text; the third cuts a screenshot into PNG tiles
 * and returns a box in the pixels of the full image. Prepared files are kept in the project store
 * and reused on later calls.
 */
#include "tools/vision/vision_tools.h"

#include "api/client.h"
#include "media/probe.h"
#include "store/paths.h"
#include "tools/host/ffmpeg_output.h"
#include "tools/vision/ai_support.h"
#include "tools/vision/compact_encode.h"
#include "tools/vision/tiles.h"

namespace rk::tools {

namespace {

// Fits images inside 1536 x 1536 and files them under "vision/". Quality 85 becomes the JPEG scale
// (100 - 85) / 3 = 5 in encodeImageForGemini.
const ImageEncodeOptions VISION_ENCODE{1536, 85, "vision"};

// The agent ref resolved and encoded for the model; nothing when it does not resolve.
Task<std::optional<std::string>> preparedImage(ToolContextPtr ctx, std::string ref) {
  // Resolving and encoding block, so they run on a worker; the context pointer and the ref are
  // captured by value for it.
  auto work = onWorker([ctx, ref]() -> std::optional<std::string> {
    auto path = ctx->store.resolveMediaRef(ref);
    if (!path) {
      // An image missing because the whole folder went away is not a wrong reference.
      ctx->store.requireFolder();
      return std::nullopt;
    }
    // A failed encode throws, so an empty result means only that the ref did not resolve.
    return encodeImageForGemini(*ctx, *path, VISION_ENCODE);
  });
  co_return co_await std::move(work);
}

// The images argument holds keys, not data; each must also exist in the "media" object sent beside
// these args. A null mimeType leaves the answer as free text, while findContent asks for JSON.
Json visionArgs(const std::string& system, const std::string& user, Json images,
                Json mimeType = nullptr) {
  return {{"model", VISION_IMAGE_MODEL},
          {"system_prompt", system},
          {"user_prompt", user},
          {"images", std::move(images)},
          {"response_mime_type", std::move(mimeType)}};
}

Task<Json> visionDescribe(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  auto client = cloudClient(*ctx);
  if (!client) co_return noCloudResult();
  const std::string ref = textArg(args, "media_ref");
  std::string prompt = textArg(args, "prompt");
  if (prompt.empty()) prompt = "Describe what you see in this image.";
  auto prep = preparedImage(ctx, ref);
  const auto image = co_await std::move(prep);
  if (!image) {
    co_return refusal("image not found: " + ref +
                      ". Pass a library asset id or a project-relative artifact ref (not a system "
                      "path).");
  }
  auto mediaTask = aiMediaOfFile(*ctx, *image, ".jpg");
  Json sent = co_await std::move(mediaTask);
  // This key has to match the one listed in the args below.
  Json media = {{"img0", std::move(sent)}};
  try {
    auto call = client->callAiProxy(
        "vision_image",
        {{"args", visionArgs("You are a careful visual describer.", prompt, Json::array({"img0"}))},
         {"media", media}},
        ctx->signal.get());
    const Json answer = co_await std::move(call);
    // Failures arrive in two ways: the call throws, or it returns a result whose "ok" is false or
    // absent. Both end as a refusal.
    const Json result = answer.value("result", Json::object());
    if (!result.value("ok", false)) {
      const std::string error = textOf(result, "error");
      co_return refusal(error.empty() ? "vision call failed" : error);
    }
    co_return Json{{"ok", true}, {"description", textOf(result, "text")}};
  } catch (const std::exception& e) {
    co_return refusal(e.what());
  }
}

Task<Json> imageAsk(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  auto client = cloudClient(*ctx);
  if (!client) co_return noCloudResult();
  const std::string prompt = textArg(args, "prompt");
  // A blank prompt is refused here, whereas visionDescribe falls back to a general description.
  if (prompt.empty()) co_return refusal("prompt must be a non-empty string");
  const Json images = args.value("images", Json());
  if (!images.is_array() || images.empty()) co_return refusal("images must be a non-empty list");
  // The count is checked before the loop, so an oversized list costs no encoding or file reading.
  if (images.size() > static_cast<std::size_t>(IMAGE_ASK_MAX_IMAGES)) {
    co_return refusal("too many images: " + std::to_string(images.size()) + " > " +
                      std::to_string(IMAGE_ASK_MAX_IMAGES));
  }
  Json keys = Json::array();
  Json media = Json::object();
  // Images are prepared one after another, and the first bad one ends the tool before the paid
  // call. The position in the refusal is zero-based.
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string at = "image[" + std::to_string(i) + "]: ";
    if (!images[i].is_object()) co_return refusal(at + "must be an object");
    auto prep = preparedImage(ctx, textArg(images[i], "media_ref"));
    const auto image = co_await std::move(prep);
    if (!image) co_return refusal(at + "must supply a media_ref");
    const std::string key = "img" + std::to_string(i);
    auto mediaTask = aiMediaOfFile(*ctx, *image, ".jpg");
    media[key] = co_await std::move(mediaTask);
    // Keys are added in the caller's order, so the list sent to the model keeps the order the
    // prompt may refer to.
    keys.push_back(key);
  }
  try {
    auto call = client->callAiProxy(
        "vision_image",
        {{"args", visionArgs("You are a careful visual analyst. Respond to queries about the "
                             "supplied images directly and concisely. If the image does not "
                             "contain the information needed to answer, say so.",
                             prompt, keys)},
         {"media", media}},
        ctx->signal.get());
    const Json answer = co_await std::move(call);
    const Json result = answer.value("result", Json::object());
    if (!result.value("ok", false)) {
      const std::string error = textOf(result, "error");
      co_return refusal(error.empty() ? "vision model failed" : error);
    }
    co_return Json{{"ok", true},
                   {"prompt", prompt},
                   {"answer", trim(textOf(result, "text"))},
                   {"model", VISION_IMAGE_MODEL},
                   {"n_images", images.size()}};
  } catch (const std::exception& e) {
    co_return refusal(e.what());
  }
}

// Width and height from ffprobe; zeros when unknown.
std::pair<int, int> imageSize(const ClientToolContext& ctx, const std::string& path) {
  const Json probe = media::probePath(*ctx.runner, path);
  const Json video = probe.value("video", Json(nullptr));
  if (!video.is_object()) return {0, 0};
  // A missing or non-numeric dimension becomes 0, which findContent takes as an unreadable image
  // for the source and as a cue to compute the size for the shrunken copy.
  auto num = [&](const char* key) {
    return video.contains(key) && video[key].is_number() ? video[key].get<int>() : 0;
  };
  return {num("width"), num("height")};
}

Task<Json> findContent(Json args, ToolContextPtr ctx) {
  using namespace vision;
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::string prompt = textArg(args, "prompt");
  const std::string ref = textArg(args, "media_ref");
  // Builds the failure shape of this tool, which echoes the prompt and, if asked, the ref. Extra
  // entries are written last and would replace a field of the same name.
  auto fail = [&](const std::string& error, bool withRef, Json extra = Json::object()) {
    Json out = {{"ok", false}, {"error", error}, {"prompt", prompt}};
    if (withRef) out["media_ref"] = ref;
    for (auto& [k, v] : extra.items()) out[k] = v;
    return out;
  };
  // Checked before the client, so a missing ref is reported even when no cloud service is offered.
  if (ref.empty()) co_return fail("media_ref is required", false);
  auto client = cloudClient(*ctx);
  if (!client) co_return noCloudResult();

  // What the worker hands back. A non-empty error means the other fields may be only partly
  // filled; otherwise paths[i] is the file cut from spans[i].
  struct Tiles {
    std::string error;
    int width = 0, height = 0, factor = 1, dsWidth = 0, dsHeight = 0;
    std::vector<TileSpan> spans;
    std::vector<std::string> paths;
  };
  auto work = onWorker([ctx, ref]() -> Tiles {
    Tiles t;
    const auto src = ctx->store.resolveMediaRef(ref);
    if (!src) {
      // An image missing because the whole folder went away is not a wrong reference.
      ctx->store.requireFolder();
      t.error = "image not found: " + ref;
      return t;
    }
    std::tie(t.width, t.height) = imageSize(*ctx, *src);
    if (t.width == 0 || t.height == 0) {
      t.error = "could not read image: " + ref;
      return t;
    }
    // The full width and height stay in t, because the final box is given in those pixels and not
    // in the shrunken ones.
    t.factor = downsampleFactor(t.width);
    std::string base = *src;
    t.dsWidth = t.width;
    t.dsHeight = t.height;
    if (t.factor > 1) {
      const std::string f = std::to_string(t.factor);
      // The name is a hash of the source path and the factor, and an existing file is reused as it
      // is. A change to the scale filter therefore needs a change in the hashed text too, or old
      // files would still be served.
      base = ctx->store.prepareArtifact("vision/ds_" + media::shortHash(*src + "|" + f + "|r2") +
                                        ".png");
      if (!ctx->store.exists(base)) {
        const auto r = ffmpegToUploadFile(
            ctx->store, *ctx->runner, ctx->signal.get(),
            {"-i", *src, "-vf", "scale=iw/" + f + ":ih/" + f + ":flags=lanczos"}, base);
        if (r.code != 0) {
          t.error = "downsample failed: " + stderrExcerpt(r.stderr, 200);
          return t;
        }
      }
      // The shrunken copy is measured because the division may not be exact: 4001 / 3 is no whole
      // number. The crops and the mapping both rely on this size; integer division is the fallback
      // if the probe finds none.
      const auto [w, h] = imageSize(*ctx, base);
      t.dsWidth = w > 0 ? w : t.width / t.factor;
      t.dsHeight = h > 0 ? h : t.height / t.factor;
    }
    t.spans = tileSpans(t.dsHeight);
    for (std::size_t i = 0; i < t.spans.size(); ++i) {
      const auto& s = t.spans[i];
      // The hash covers the base image and the tile's index, offset and height, so a different cut
      // of the same image gets its own files.
      const std::string tile = ctx->store.prepareArtifact(
          "vision/tile_" +
          media::shortHash(base + "|" + std::to_string(i) + "|" + std::to_string(s.y0) + "|" +
                           std::to_string(s.height) + "|r2") +
          ".png");
      if (!ctx->store.exists(tile)) {
        const auto r =
            ffmpegToUploadFile(ctx->store, *ctx->runner, ctx->signal.get(),
                               {"-i", base, "-vf",
                                "crop=" + std::to_string(t.dsWidth) + ":" +
                                    std::to_string(s.height) + ":0:" + std::to_string(s.y0)},
                               tile);
        if (r.code != 0) {
          t.error = "tile crop failed: " + stderrExcerpt(r.stderr, 200);
          return t;
        }
      }
      t.paths.push_back(tile);
    }
    if (t.paths.empty()) t.error = "tiling produced no tiles";
    return t;
  });
  const Tiles t = co_await std::move(work);
  // The ref is left out of the result only for the "image not found" error, which already names
  // it. The choice rests on the start of that text, so rewording the message changes the result's
  // fields.
  if (!t.error.empty()) co_return fail(t.error, t.error.rfind("image not found", 0) != 0);

  Json keys = Json::array();
  Json media = Json::object();
  for (std::size_t i = 0; i < t.paths.size(); ++i) {
    // Keys count from 0 while the model counts tiles from 1, so its tile 1 is "tile0".
    const std::string key = "tile" + std::to_string(i);
    auto mediaTask = aiMediaOfFile(*ctx, t.paths[i], ".png");
    media[key] = co_await std::move(mediaTask);
    keys.push_back(key);
  }
  const int n = static_cast<int>(t.paths.size());
  Json result;
  try {
    auto call = client->callAiProxy(
        "vision_image",
        {{"args", visionArgs("You return tight bounding boxes for visible regions on screenshots.",
                             tilePrompt(n, prompt), keys, "application/json")},
         {"media", media}},
        ctx->signal.get());
    const Json answer = co_await std::move(call);
    // Kept outside the try block so that the checks below can read it; only a failure of the call
    // itself is caught here.
    result = answer.value("result", Json::object());
  } catch (const std::exception& e) {
    co_return fail(std::string("vision model failed: ") + e.what(), true);
  }
  if (!result.value("ok", false)) {
    const std::string error = textOf(result, "error");
    co_return fail("vision model failed: " + (error.empty() ? std::string("unknown") : error),
                   true);
  }
  const std::string text = textOf(result, "text");
  const Json rawResponse = text.substr(0, 300);
  const auto parsed = parseTileAnswer(text);
  if (!parsed) {
    co_return fail("vision model returned no parseable tile/bbox", true,
                   {{"raw_response", rawResponse}});
  }
  // Must come before the lookup of spans[tile - 1] below, since the number comes from the model
  // and may be outside the list.
  if (parsed->tile < 1 || parsed->tile > n) {
    co_return fail("vision model picked tile=" + std::to_string(parsed->tile) + " but only " +
                       std::to_string(n) + " tiles exist",
                   true, {{"raw_response", rawResponse}});
  }
  // A 3000 x 10000 image has factor 2 and is shrunk to 1500 x 5000, giving tiles of 3000 and 2000
  // rows. Tile 2 with box {500, 0, 1000, 1000} starts at row 3000 + 1000 = 4000 and is 1000 high,
  // so the result is x 0, y 8000, w 3000, h 2000.
  const Box box =
      mapTileBox(*parsed, t.spans[parsed->tile - 1], t.dsWidth, t.factor, t.width, t.height);
  co_return Json{{"ok", true},
                 {"prompt", prompt},
                 {"media_ref", ref},
                 {"bbox", {{"x", box.x}, {"y", box.y}, {"w", box.w}, {"h", box.h}}},
                 {"label", parsed->label},
                 {"contents", parsed->contents},
                 {"tile", parsed->tile},
                 {"n_tiles", n},
                 {"image_size", {{"w", t.width}, {"h", t.height}}}};
}

}  // namespace

// The handlers share one signature, the JSON arguments and the context pointer, and return a task
// of JSON.
void registerVisionTools(ClientToolRegistry& registry) {
  registry.add("vision_describe", visionDescribe);
  registry.add("image_ask", imageAsk);
  registry.add("find_content", findContent);
}

}  // namespace rk::tools
