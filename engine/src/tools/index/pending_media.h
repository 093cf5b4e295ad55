// The library's placeholder rows for media still being generated, as the job runtime (which sits
// beneath the tool families) reaches them: the import family's functions behind jobs::PendingMedia.
#pragma once
#include "jobs/pending.h"

namespace rk::tools {

jobs::PendingMedia libraryPendingMedia();

}  // namespace rk::tools
