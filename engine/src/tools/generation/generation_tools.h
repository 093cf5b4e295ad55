// The generation families: list_models, generate_image and generate_video (generation), and
// generate_voiceover and generate_music (audio). Each checks its arguments against the model
// catalog, submits a background job and answers at once with placeholder media refs; the bytes
// land in the library when the paid call ends.
#pragma once
#include <string>

#include "jobs/generation.h"
#include "media/formats.h"
#include "tools/host/registry.h"

namespace rk::tools {

// The display name of a generated item given by `name`: its base name, keeping its extension
// only when that is short, alphanumeric and of the item's kind; otherwise the kind's default
// extension is added ("x.exe" -> "x.exe.png").
std::string generatedName(const std::string& name, media::MediaKind kind);

// 16-bit PCM wrapped in a canonical 44-byte RIFF/WAVE header.
std::string wavFromPcm(std::string_view pcm, int rate, int channels);

// A submission on the project's store with every other field empty.
jobs::SubmitSpec newGenerationSpec(const ProjectStoreAccess& store);

void registerGenerationTools(ClientToolRegistry& registry);
void registerAudioTools(ClientToolRegistry& registry);

}  // namespace rk::tools
