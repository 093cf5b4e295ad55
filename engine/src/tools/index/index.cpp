#include "tools/index/index.h"

#include "tools/caption/caption_tools.h"
#include "tools/export/export_tools.h"
#include "tools/generation/generation_tools.h"
#include "tools/host/artifacts.h"
#include "tools/import/import_tools.h"
#include "tools/library/library_tools.h"
#include "tools/media/media_tools.h"
#include "tools/net/net_tools.h"
#include "tools/production/production_tools.h"
#include "tools/project_tools/pack_tools.h"
#include "tools/project_tools/project_tools.h"
#include "tools/style/style_tools.h"
#include "tools/timeline/timeline_tools.h"
#include "tools/transcript/transcript_tools.h"
#include "tools/video/video_tools.h"
#include "tools/viewing/viewing_tools.h"
#include "tools/vision/vision_tools.h"
#include "tools/web/web_tools.h"

namespace rk::tools {

std::shared_ptr<ClientToolRegistry> createToolRegistry(const contract::ToolContract& contract) {
  auto registry = std::make_shared<ClientToolRegistry>(contract);
  ClientToolRegistry& r = *registry;
  // The 17 families, in this order. A family whose module has not landed yet is a comment here;
  // its issue replaces the comment with the call and links the module into rk_tools_index.
  registerMediaTools(r);
  registerProductionTools(r);
  registerViewingTools(r);
  registerFileTools(r);
  registerNetTools(r);
  registerProjectTools(r);
  registerTranscriptTools(r);
  registerCaptionTools(r);
  registerImportTools(r);
  registerWebTools(r);
  registerVisionTools(r);
  registerVideoTools(r);
  registerGenerationTools(r);
  registerAudioTools(r);
  registerStyleTools(r);
  registerTimelineTools(r);
  exporting::registerExportTools(r);
  registerLibraryTools(r);
  registerPackTools(r);
  return registry;
}

}  // namespace rk::tools
