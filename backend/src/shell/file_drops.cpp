#include "shell/file_drops.h"

#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/uri_list.h"

namespace rk::host {

namespace {

GdkAtom uriListAtom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

// One drag from another program, from its first motion to its drop or departure.
struct DropState {
  explicit DropState(FileDragSink s) : sink(std::move(s)) {}

  FileDragSink sink;
  GdkDragContext* context = nullptr;  // the drag we own now, not referenced
  bool requested = false;             // the URI list was asked for
  bool received = false;              // ... and has arrived
  bool dropping = false;
  std::vector<std::string> paths;
  double x = 0;
  double y = 0;
  guint pendingLeave = 0;

  void reset() {
    context = nullptr;
    requested = received = dropping = false;
    paths.clear();
  }

  void send(const char* type, bool withPosition) {
    Json payload{{"type", type}};
    payload["position"] = withPosition ? Json{{"x", x}, {"y", y}} : Json(nullptr);
    payload["paths"] = withPosition ? Json(paths) : Json::array();
    if (sink) sink(payload);
  }

  void cancelPendingLeave() {
    if (pendingLeave == 0) return;
    g_source_remove(pendingLeave);
    pendingLeave = 0;
  }
};

// Ours when it comes from another program and offers a URI list; the page's own drags (text,
// elements) keep the web view's handling.
bool ownsDrag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uriListAtom()) return true;
  }
  return false;
}

void rememberPosition(DropState& state, GtkWidget* view, gint x, gint y) {
  const int scale = gtk_widget_get_scale_factor(view);
  state.x = static_cast<double>(x) * scale;
  state.y = static_cast<double>(y) * scale;
}

void startDrag(DropState& state, GdkDragContext* context) {
  if (state.context == context) return;
  state.reset();
  state.context = context;
}

gboolean onMotion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                  gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!ownsDrag(context)) return FALSE;
  state.cancelPendingLeave();
  startDrag(state, context);
  rememberPosition(state, view, x, y);
  if (!state.requested) {
    state.requested = true;
    gtk_drag_get_data(view, context, uriListAtom(), time);
  }
  // Until the list arrives a copy is offered; a list without local files is refused.
  const bool accept = !state.received || !state.paths.empty();
  gdk_drag_status(context, accept ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
  if (accept) state.send("over", true);
  return TRUE;
}

gboolean onDrop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!ownsDrag(context)) return FALSE;
  state.cancelPendingLeave();
  startDrag(state, context);
  rememberPosition(state, view, x, y);
  state.dropping = true;
  // Asked again even when the motion already has the list: the drop's own answer is the one the
  // dragging program commits to.
  gtk_drag_get_data(view, context, uriListAtom(), time);
  return TRUE;
}

void onDataReceived(GtkWidget* view, GdkDragContext* context, gint, gint,
                    GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!ownsDrag(context)) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  // A late answer to a drag that has already ended.
  if (context != state.context) return;
  std::vector<std::string> paths;
  if (selection && gtk_selection_data_get_length(selection) > 0) {
    const auto* bytes = gtk_selection_data_get_data(selection);
    const auto length = static_cast<std::size_t>(gtk_selection_data_get_length(selection));
    paths = pathsFromUriList(std::string_view(reinterpret_cast<const char*>(bytes), length));
  }
  state.paths = std::move(paths);
  state.received = true;
  if (!state.dropping) {
    const bool accept = !state.paths.empty();
    gdk_drag_status(context, accept ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
    if (accept) state.send("over", true);
    return;
  }
  const bool delivered = !state.paths.empty();
  if (delivered) {
    state.send("drop", true);
  } else {
    state.send("leave", false);
  }
  gtk_drag_finish(context, delivered, FALSE, time);
  state.reset();
}

// GTK also sends a leave just before a drop; the leave is held for one turn of the loop so that a
// drop that follows cancels it and the page sees the drop, not a departure.
void onLeave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!ownsDrag(context)) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  if (context != state.context) return;
  state.cancelPendingLeave();
  state.pendingLeave = g_idle_add(
      [](gpointer data) -> gboolean {
        auto& state = *static_cast<DropState*>(data);
        state.pendingLeave = 0;
        if (!state.dropping) {
          state.send("leave", false);
          state.reset();
        }
        return G_SOURCE_REMOVE;
      },
      &state);
}

}  // namespace

void installFileDrops(GtkWidget* view, FileDragSink sink) {
  auto* state = new DropState(std::move(sink));
  // Connected before the web view's own handlers run (they are connected "after"): returning TRUE
  // from a motion or drop, or stopping the emission, keeps the drag away from the page.
  g_signal_connect(view, "drag-motion", G_CALLBACK(onMotion), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(onDrop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(onDataReceived), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(onLeave), state);
  g_object_set_data_full(G_OBJECT(view), "rk-file-drops", state, [](gpointer data) {
    auto* state = static_cast<DropState*>(data);
    state->cancelPendingLeave();
    delete state;
  });
}

}  // namespace rk::host
