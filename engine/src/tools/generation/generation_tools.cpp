/*
 * Serves the generation tools: it lists the model catalog, or turns a request for images or a
 * video into a background job and answers before the result exists. Both generators work in the
 * same order: argument checks against the catalog, the cloud client, encoding of the references,
 * then the submission. A refused argument therefore costs no file work and no paid call. Reference
 * media travel beside the arguments in one body and the arguments name them by key, so the two
 * must be built together. The paid call sits in the job's run step, where failures are thrown
 * instead of returned as refusals.
 */
#include "tools/generation/generation_tools.h"

#include <algorithm>

#include "api/client.h"
#include "api/errors.h"
#include "jobs/generation.h"
#include "store/paths.h"
#include "tools/generation/models.h"
#include "tools/import/register.h"
#include "tools/vision/ai_support.h"
#include "tools/vision/compact_encode.h"

namespace rk::tools {

// The length limits include the dot, so one to five characters may follow it. The kind must match
// as well: "clip.mp4" given for an image has a short enough extension but is a video name, so it
// becomes "clip.mp4.png".
std::string generatedName(const std::string& name, media::MediaKind kind) {
  const std::string base = baseName(trim(name));
  const std::string ext = import::extWithDot(base);
  const bool keep = ext.size() >= 2 && ext.size() <= 6 && import::kindOfName(base) == kind;
  return keep ? base : base + import::defaultExt(kind);
}

// The initializers are positional and must stay in step with the field order of jobs::SubmitSpec.
// The image kind and the count of 1 are only starting values; both generators set their own.
jobs::SubmitSpec newGenerationSpec(const ProjectStoreAccess& store) {
  return jobs::SubmitSpec{store,   "",           "", media::MediaKind::Image, 1, {}, std::nullopt,
                          nullptr, std::nullopt, {}};
}

namespace {

using gen::GenModel;
using jobs::GeneratedOutput;

std::string listJson(const std::vector<std::string>& items) {
  return Json(items).dump();
}

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

Task<Json> listModelsTool(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  std::string type = textArg(args, "type");
  // The catalog's kinds are lower case, so "Image" has to be folded to match. The lambda takes
  // unsigned char because std::tolower is undefined for negative char values.
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  co_return gen::listModels(type);
}

// Resolves and shrinks references for a generation; the media records, or the missing ref.
Task<std::variant<Json, std::string>> referenceMedia(
    ToolContextPtr ctx, std::vector<std::pair<std::string, std::string>> keyed) {
  // Path lookup and image encoding run on a worker. The lambda copies ctx and the list, so it
  // doesn't depend on this coroutine's locals. The first reference that can't be resolved or
  // doesn't exist ends the loop and is returned as the caller wrote it, ready for the refusal
  // text.
  auto work = onWorker(
      [ctx,
       keyed]() -> std::variant<std::vector<std::pair<std::string, std::string>>, std::string> {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& [key, ref] : keyed) {
          const auto path = ctx->store.resolveMediaRef(ref);
          if (!path || !ctx->store.exists(*path)) return ref;
          out.emplace_back(key, encodeImageForGemini(*ctx, *path, {2048, 90, "genref"}));
        }
        return out;
      });
  auto prepared = co_await std::move(work);
  using Media = std::variant<Json, std::string>;
  // The alternative is chosen by index because a Json can also be built from a string; the index
  // keeps a missing reference from being mistaken for media.
  if (auto* missing = std::get_if<std::string>(&prepared)) {
    co_return Media(std::in_place_index<1>, *missing);
  }
  Json media = Json::object();
  // Files are converted one after another, each stored under the key the caller chose, such as
  // "ref0". With no references the loop doesn't run and the result is an empty object, not a
  // missing one.
  for (const auto& [key, path] : std::get<0>(prepared)) {
    auto m = aiMediaOfFile(*ctx, path, ".jpg");
    media[key] = co_await std::move(m);
  }
  co_return Media(std::in_place_index<0>, std::move(media));
}

// The paid image or video call as a job's run step.
std::function<Task<std::vector<GeneratedOutput>>()> paidVisualCall(
    std::shared_ptr<api::ApiClient> client, std::string name, Json body, std::string modelId,
    std::string kindWord, bool firstOnly) {
  // Everything is captured by copy, since the job may run after the tool has answered. The
  // captures live in the closure and not in the coroutine's frame, so the std::function must
  // outlive the task it returns.
  return [=]() -> Task<std::vector<GeneratedOutput>> {
    // Built up front because a rate limit can arrive in two ways, as an exception from the client
    // or as a reason in the answer, and both must give the assistant the same instruction not to
    // retry this model.
    const std::string rateText =
        modelId + " is rate-limited / out of quota right now (429). Do NOT retry the same model " +
        "\xE2\x80\x94 either switch to a DIFFERENT " + kindWord +
        " model (call list_models for options), or if none is available, tell the user it's "
        "rate-limited and to try again shortly.";
    Json answer;
    try {
      auto call = client->callAiProxy(name, body, nullptr);
      answer = co_await std::move(call);
    } catch (const api::RateLimitError&) {
      throw std::runtime_error(rateText);
    }
    // A missing result becomes an empty object, whose absent "ok" counts as false, so a malformed
    // answer ends as a failure and not as an empty success.
    const Json result = answer.value("result", Json::object());
    if (!result.value("ok", false)) {
      if (textOf(result, "reason") == "rate_limited") throw std::runtime_error(rateText);
      const std::string error = textOf(result, "error");
      // The service's own error text wins; without one the message falls back to, for example,
      // "image generation failed".
      throw std::runtime_error(!error.empty() ? error : kindWord + " generation failed");
    }
    const Json media = answer.value("media", Json::array());
    // A successful result without media is still an error here, so the code below has at least one
    // item to decode.
    if (!media.is_array() || media.empty()) {
      throw std::runtime_error(
          kindWord == "image"
              ? "image generation returned no images (model=" + modelId + ")"
              : "video generation returned no downloadable file (model=" + modelId + ")");
    }
    std::vector<GeneratedOutput> outputs;
    for (const auto& item : media) {
      const std::string bytes = api::fromB64(textOf(item, "b64"));
      outputs.push_back({Bytes(bytes.begin(), bytes.end()), textOf(item, "ext"), nullptr});
      // A video job is submitted with a count of 1, so further files in the answer are dropped to
      // keep one output for its one placeholder.
      if (firstOnly) break;
    }
    co_return outputs;
  };
}

Json sourceOf(const std::string& model, const std::string& prompt) {
  return {{"origin", "generated"}, {"model", model}, {"prompt", prompt}};
}

// Returns placeholder refs as soon as the job is submitted. Problems found before that come back
// as refusals; those of the paid call surface later through the job.
Task<Json> generateImage(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::string prompt = textArg(args, "prompt");
  if (prompt.empty()) co_return refusal("prompt is required");
  std::string modelId = textArg(args, "model");
  if (modelId.empty()) modelId = gen::DEFAULT_IMAGE_MODEL;
  const GenModel* model = gen::findGenModel(modelId, "image");
  if (!model) {
    co_return refusal("unknown image model " + Json(modelId).dump() +
                      "; call list_models (options: " + gen::genIds("image") + ")");
  }
  // A missing, zero or negative count becomes 1 and a large one is cut to the model's limit: with
  // max_images 4, a count of 9 gives 4. std::clamp needs a lower bound no greater than the upper,
  // so an image model must have max_images of at least 1.
  const long long count = std::clamp<long long>(
      std::max<long long>(1, intArg(args, "count").value_or(1)), 1, model->max_images);
  const auto refs = textList(args, "reference_images");
  if (!refs.empty() && !model->supports_reference_images) {
    co_return refusal(model->id + " does not support reference images");
  }
  std::string quality = textArg(args, "quality");
  // A model without quality levels ignores the argument instead of refusing it. For the others an
  // empty value passes and is left out of the call below.
  if (model->qualities.empty()) {
    quality.clear();
  } else if (!quality.empty() && !contains(model->qualities, quality)) {
    co_return refusal(model->id + " quality must be one of " + listJson(model->qualities));
  }
  std::string resolution = textArg(args, "resolution");
  if (model->resolutions.empty()) {
    // Unlike quality, an omitted resolution is filled in with the first one listed, so "1K" for a
    // model offering 1K, 2K and 4K. The order in the catalog thus decides the default.
    resolution.clear();
  } else if (resolution.empty()) {
    resolution = model->resolutions.front();
  } else if (!contains(model->resolutions, resolution)) {
    co_return refusal(model->id + " resolution must be one of " + listJson(model->resolutions));
  }
  std::string ratio = textArg(args, "aspect_ratio");
  // The default ratio goes through the same check as a given one, so a model that doesn't list
  // "9:16" would refuse a call that leaves the ratio out.
  if (ratio.empty()) ratio = "9:16";
  if (!contains(model->aspect_ratios, ratio)) {
    co_return refusal(model->id + " aspect_ratio must be one of " + listJson(model->aspect_ratios));
  }
  auto client = cloudClient(*ctx);
  if (!client) co_return noCloudResult();
  std::vector<std::pair<std::string, std::string>> keyed;
  // refKeys and keyed are filled in step: two references give "ref0" and "ref1" in the arguments,
  // and the same keys hold their data in the media object.
  Json refKeys = Json::array();
  for (std::size_t i = 0; i < refs.size(); ++i) {
    keyed.emplace_back("ref" + std::to_string(i), refs[i]);
    refKeys.push_back("ref" + std::to_string(i));
  }
  auto mediaTask = referenceMedia(ctx, keyed);
  auto media = co_await std::move(mediaTask);
  if (auto* missing = std::get_if<std::string>(&media)) {
    co_return refusal("reference image not found: " + *missing);
  }
  Json callArgs = {{"provider", model->provider},
                   {"backend_id", model->backend_id},
                   {"prompt", prompt},
                   {"count", count},
                   {"reference_images", refKeys},
                   {"aspect_ratio", ratio}};
  // Optional levers are added only when present, so a seed of 0 is sent while an absent seed
  // leaves no field at all.
  if (auto seed = intArg(args, "seed")) callArgs["seed"] = *seed;
  if (const auto neg = textArg(args, "negative_prompt"); !neg.empty()) {
    callArgs["negative_prompt"] = neg;
  }
  if (!resolution.empty()) callArgs["resolution"] = resolution;
  if (!quality.empty()) callArgs["quality"] = quality;

  const std::string name = textArg(args, "name");
  jobs::SubmitSpec spec = newGenerationSpec(ctx->store);
  spec.tool = "generate_image";
  spec.label = count == 1 ? "an image" : std::to_string(count) + " images";
  spec.mediaKind = media::MediaKind::Image;
  spec.count = static_cast<int>(count);
  // The index counts from zero, so the first unnamed image is "generated-1.png". The name is
  // captured by copy because the spec is moved into the job.
  spec.filename = [name](int i) {
    return name.empty() ? "generated-" + std::to_string(i + 1) + ".png"
                        : generatedName(name, media::MediaKind::Image);
  };
  spec.source = sourceOf(model->id, prompt);
  spec.origin = ctx->origin;
  // The body pairs the arguments with the media their keys refer to. Passing false for firstOnly
  // keeps every returned image.
  spec.run = paidVisualCall(client, "generate_image",
                            {{"args", callArgs}, {"media", std::get<Json>(media)}}, model->id,
                            "image", false);
  auto submit = jobs::submitGeneration(std::move(spec));
  const jobs::SubmitResult submitted = co_await std::move(submit);
  Json assets = Json::array();
  for (const auto& id : submitted.mediaRefs)
    assets.push_back({{"media_ref", id}, {"kind", "image"}});
  co_return Json{{"ok", true},
                 {"model", model->id},
                 {"status", "generating"},
                 {"count", count},
                 {"assets", assets}};
}

// Follows the path of generateImage, but has three input modes: text alone, a start frame with an
// optional end frame, or reference images.
Task<Json> generateVideo(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::string prompt = textArg(args, "prompt");
  if (prompt.empty()) co_return refusal("prompt is required");
  std::string modelId = textArg(args, "model");
  if (modelId.empty()) modelId = gen::DEFAULT_VIDEO_MODEL;
  const GenModel* model = gen::findGenModel(modelId, "video");
  if (!model) {
    co_return refusal("unknown video model " + Json(modelId).dump() +
                      "; call list_models (options: " + gen::genIds("video") + ")");
  }
  long long duration = intArg(args, "duration").value_or(0);
  // An omitted duration and an explicit 0 both mean 8 seconds.
  if (duration == 0) duration = 8;
  const std::string start = textArg(args, "start_frame");
  const std::string end = textArg(args, "end_frame");
  const auto refs = textList(args, "reference_images");
  if (!start.empty() && !model->supports_start_frame) {
    co_return refusal(model->id + " does not support a start frame (image-to-video)");
  }
  if (!end.empty() && !model->supports_end_frame) {
    co_return refusal(model->id + " does not support an end frame (interpolation)");
  }
  if (!refs.empty() && !model->supports_reference_images) {
    co_return refusal(model->id + " does not support reference images");
  }
  // These two checks concern the combination of inputs and apply to every model, so they come
  // after the checks of what the chosen model supports.
  if (!end.empty() && start.empty()) {
    co_return refusal(
        "end_frame requires start_frame (the clip interpolates start_frame -> end_frame)");
  }
  if (!refs.empty() && (!start.empty() || !end.empty())) {
    co_return refusal(
        "reference_images is a separate mode; don't combine it with start_frame/end_frame");
  }
  // No default is filled in here, unlike for images: an omitted resolution is left out of the
  // call.
  const std::string resolution = textArg(args, "resolution");
  if (!resolution.empty() && !contains(model->resolutions, resolution)) {
    co_return refusal(model->id + " resolution must be one of " + listJson(model->resolutions));
  }
  std::string ratio = textArg(args, "aspect_ratio");
  if (ratio.empty()) ratio = "9:16";
  if (!contains(model->aspect_ratios, ratio)) {
    co_return refusal(model->id + " aspect_ratio must be one of " + listJson(model->aspect_ratios));
  }
  // Reference mode has a fixed length, so a requested 4 is replaced by 8 without a refusal. This
  // must happen before the call arguments, the label and durationS are built from the value.
  if (!refs.empty()) duration = 8;
  auto client = cloudClient(*ctx);
  if (!client) co_return noCloudResult();

  // After the mode checks this list holds either the frames or the references, never both.
  std::vector<std::pair<std::string, std::string>> keyed;
  if (!start.empty()) keyed.emplace_back("start_frame", start);
  if (!end.empty()) keyed.emplace_back("end_frame", end);
  Json refKeys = Json::array();
  for (std::size_t i = 0; i < refs.size(); ++i) {
    keyed.emplace_back("vref" + std::to_string(i), refs[i]);
    refKeys.push_back("vref" + std::to_string(i));
  }
  auto mediaTask = referenceMedia(ctx, keyed);
  auto media = co_await std::move(mediaTask);
  if (auto* missing = std::get_if<std::string>(&media)) {
    co_return refusal("frame not found: " + *missing);
  }
  Json callArgs = {{"provider", model->provider},
                   {"backend_id", model->backend_id},
                   {"prompt", prompt},
                   {"aspect_ratio", ratio},
                   {"duration", duration},
                   {"generate_audio", notFalse(args, "generate_audio")}};
  if (!resolution.empty()) callArgs["resolution"] = resolution;
  if (auto seed = intArg(args, "seed")) callArgs["seed"] = *seed;
  if (const auto neg = textArg(args, "negative_prompt"); !neg.empty()) {
    callArgs["negative_prompt"] = neg;
  }
  // The value is the key in the media object, not the user's path; the image data itself is found
  // under that key.
  if (!start.empty()) callArgs["start_frame"] = "start_frame";
  if (!end.empty()) callArgs["end_frame"] = "end_frame";
  if (!refs.empty()) callArgs["reference_images"] = refKeys;

  const std::string name = textArg(args, "name");
  jobs::SubmitSpec spec = newGenerationSpec(ctx->store);
  spec.tool = "generate_video";
  spec.label = "a " + std::to_string(duration) + "s video";
  spec.mediaKind = media::MediaKind::Video;
  spec.count = 1;
  // The index is ignored since the job has a single output.
  spec.filename = [name](int) {
    return name.empty() ? std::string("generated.mp4")
                        : generatedName(name, media::MediaKind::Video);
  };
  spec.durationS = static_cast<double>(duration);
  spec.source = sourceOf(model->id, prompt);
  spec.origin = ctx->origin;
  spec.run = paidVisualCall(client, "generate_video",
                            {{"args", callArgs}, {"media", std::get<Json>(media)}}, model->id,
                            "video", true);
  auto submit = jobs::submitGeneration(std::move(spec));
  const jobs::SubmitResult submitted = co_await std::move(submit);
  co_return Json{{"ok", true},
                 {"model", model->id},
                 {"kind", "video"},
                 {"status", "generating"},
                 {"media_ref", submitted.mediaRefs.front()}};
}

}  // namespace

// The refusals above direct the assistant to list_models by name, so a rename here must be carried
// into those texts.
void registerGenerationTools(ClientToolRegistry& registry) {
  registry.add("list_models", listModelsTool);
  registry.add("generate_image", generateImage);
  registry.add("generate_video", generateVideo);
}

}  // namespace rk::tools
