// What the live preview receives for one timeline revision: the render plan, a fetchable address
// for every picture and sound source (a generated H.264 proxy in place of a video when one
// exists), and the audio schedule (one entry per audible clip, times in seconds).
//
//   {projectId, revision, plan: {canvas, durationSec, clips}, urls: {media_ref: "/asset/..."},
//    colours: {media_ref: {matrix, fullRange}},
//    audio: [{trackId, source, startSec, endSec, srcInSec, srcOutSec, volume, volumeCurve,
//             speed, loop, stretch, fadeInSec, fadeOutSec}]}
#pragma once
#include <optional>
#include <string>

#include "lib/json.h"
#include "media/proxy_paths.h"
#include "render/export_command.h"
#include "render/render_plan.h"
#include "store/store.h"
#include "timeline/model.h"

namespace rk::preview {

// "/asset/" followed by the absolute path, every byte outside A-Z a-z 0-9 - _ . ~ escaped (the
// slashes too, as the page's other asset addresses are written).
std::string assetUrl(const std::string& absPath);

// The project-relative proxy file of a video, named as the proxy maker names it (one recipe
// revision, one canonical form of the source).
using media::proxyRel;

// What the page fetches for a resolved source: its proxy when one has been made (a video's H.264
// proxy, or the PNG of a still the page cannot decode, such as TIFF or HEIC), else the file.
std::string previewPath(const std::string& projectDir, const std::string& abs);

// The audio schedule of a plan (audible clips only, in plan order).
Json audioSchedule(const render::SecondsRenderPlan& plan);

// How the page reads the values of the file it plays for a video, so that it shows the colours the
// export gives it: the source's own matrix and range, or the proxy's (made from the source's values
// unchanged, in limited range; an RGB source's made in BT.601).
Json playedColour(const render::SourceColour& source, bool proxy);

// The whole payload; every source resolved through the store, sources that do not resolve are
// left out of `urls`. `colourOf` tells how a video file is coded; videos it does not know are left
// out of `colours`.
Json previewPayload(const render::SecondsRenderPlan& plan, const ProjectStoreAccess& store,
                    const std::string& projectId, std::uint64_t revision,
                    const render::ColourLookup& colourOf = {});

}  // namespace rk::preview
