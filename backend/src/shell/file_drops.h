// Files dragged onto the window from other programs belong to the host, not to the page: the web
// view would only hand the page nameless file objects (or navigate to a dropped link), while the
// host can read the real paths. Each such drag is reported as one `os_drag` payload:
//
//   {"type": "over" | "drop" | "leave", "position": {"x", "y"} | null, "paths": [absolute paths]}
//
// Positions are device pixels from the web view's top-left corner (widget coordinates times its
// scale factor). "over" carries the paths once the dragging program has sent them; "drop" always
// does; "leave" has no position and no paths. A drop that carries no local file ends as "leave".
// Drags that start inside the window itself, and drags of anything but a URI list, are left to
// the web view.
#pragma once
#include <functional>

#include "lib/json.h"

typedef struct _GtkWidget GtkWidget;

namespace rk::host {

using FileDragSink = std::function<void(const Json& payload)>;

// Takes over file drags on view for as long as it lives; main thread only.
void installFileDrops(GtkWidget* view, FileDragSink sink);

}  // namespace rk::host
