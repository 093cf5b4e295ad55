#include "tools/index/index.h"

#include "tools/host/artifacts.h"
#include "tools/import/import_tools.h"
#include "tools/library/library_tools.h"
#include "tools/media/media_tools.h"
#include "tools/project_tools/pack_tools.h"
#include "tools/project_tools/project_tools.h"
#include "tools/timeline/timeline_tools.h"

namespace rk::tools {

std::shared_ptr<ClientToolRegistry> createToolRegistry(const contract::ToolContract& contract) {
  auto registry = std::make_shared<ClientToolRegistry>(contract);
  ClientToolRegistry& r = *registry;
  // The 17 families, in this order. A family whose module has not landed yet is a comment here;
  // its issue replaces the comment with the call and links the module into rk_tools_index.
  registerMediaTools(r);
  // inspect:    registerInspectTools(r);
  registerFileTools(r);
  // net:        registerNetTools(r);
  registerProjectTools(r);
  // transcript: registerTranscriptTools(r);
  // caption:    registerCaptionTools(r);
  registerImportTools(r);
  // web:        registerWebTools(r);
  // vision:     registerVisionTools(r);
  // video:      registerVideoTools(r);
  // generation: registerGenerationTools(r);
  // audio:      registerAudioTools(r);
  // style:      registerStyleTools(r);
  registerTimelineTools(r);
  registerLibraryTools(r);
  registerPackTools(r);
  return registry;
}

}  // namespace rk::tools
