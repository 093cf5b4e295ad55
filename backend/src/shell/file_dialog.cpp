/*
 * Turns the page's dialog commands into native GTK choosers and answers each with the chosen
 * paths. A command's arguments are parsed where the router calls the handler, then the request and
 * its responder are posted to the main loop, because GTK may be used only there. showChooser opens
 * the dialog and returns without waiting; the responder is kept in a PendingChooser until
 * onResponse answers and frees it.
 */
#include "shell/file_dialog.h"

#include <gtk/gtk.h>

#include <cctype>
#include <memory>
#include <utility>

#include "shell/main_window.h"

namespace rk::host {

namespace {

constexpr const char* kNoWindow = "No window is open.";

enum class ChooserKind { Open, Save, Folder };

struct OpenRequest {
  ChooserKind kind = ChooserKind::Open;
  std::string title = "Open";
  bool multiple = false;
  std::string defaultPath;
  std::vector<FileFilter> filters;
};

std::string textMember(const Json& args, const char* key, std::string fallback) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

// Malformed arguments do not fail the command: a member of the wrong type takes its default, and
// filter entries that are not objects or extensions that are not text are skipped.
OpenRequest readRequest(const Json& args, ChooserKind kind) {
  OpenRequest request;
  request.kind = kind;
  request.title = textMember(args, "title", "Open");
  request.defaultPath = textMember(args, "defaultPath", "");
  if (auto it = args.find("multiple"); it != args.end() && it->is_boolean())
    request.multiple = it->get<bool>();
  auto filters = args.find("filters");
  if (filters == args.end() || !filters->is_array()) return request;
  for (const Json& entry : *filters) {
    if (!entry.is_object()) continue;
    FileFilter filter{textMember(entry, "name", ""), {}};
    if (auto exts = entry.find("extensions"); exts != entry.end() && exts->is_array()) {
      for (const Json& ext : *exts)
        if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
    }
    request.filters.push_back(std::move(filter));
  }
  return request;
}

// Keeps what the answer needs while the dialog is open. It owns the reference that
// gtk_file_chooser_native_new returned; GTK does not keep a native chooser alive by itself.
struct PendingChooser {
  GtkFileChooserNative* chooser = nullptr;
  ChooserKind kind = ChooserKind::Open;
  ipc::Responder respond;
};

// Takes back ownership of the pending state, so it must run once per chooser. Any response but
// accept leaves paths empty, which becomes an empty list for Open and a null path for Save and
// Folder.
void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
  Json paths = Json::array();
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n; n = n->next) {
      paths.push_back(std::string(static_cast<const char*>(n->data)));
    }
    // The list and its strings belong to the caller; the paths were copied into the Json above.
    g_slist_free_full(names, g_free);
  }
  if (pending->kind == ChooserKind::Open) {
    pending->respond(Json{{"paths", std::move(paths)}});
  } else {
    pending->respond(Json{{"path", paths.empty() ? Json(nullptr) : paths[0]}});
  }
  g_object_unref(pending->chooser);
}

GtkFileChooserAction actionOf(ChooserKind kind) {
  switch (kind) {
    case ChooserKind::Save:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case ChooserKind::Folder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case ChooserKind::Open:
      break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// Where the chooser starts: a save chooser in the default's folder with its name filled in; a
// folder chooser in the default folder. A folder that does not exist is left to the chooser.
void applyStart(GtkFileChooser* files, const OpenRequest& request) {
  // An Open request's defaultPath has no effect; just Save and Folder use it below.
  if (request.defaultPath.empty()) return;
  if (request.kind == ChooserKind::Save) {
    const SaveStart start = splitDefaultPath(request.defaultPath);
    if (!start.folder.empty() && g_file_test(start.folder.c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(files, start.folder.c_str());
    if (!start.name.empty()) gtk_file_chooser_set_current_name(files, start.name.c_str());
  } else if (request.kind == ChooserKind::Folder &&
             g_file_test(request.defaultPath.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(files, request.defaultPath.c_str());
  }
}

void showChooser(const OpenRequest& request, ipc::Responder respond) {
  // Looked up here, on the main loop, since the window may have been destroyed after the command
  // was posted.
  GtkWidget* parent = MainWindow::currentWidget();
  if (!parent) {
    respond(ipc::CommandError{kNoWindow, true});
    return;
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title.c_str(), GTK_WINDOW(parent), actionOf(request.kind), nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files,
                                       request.kind == ChooserKind::Open && request.multiple);
  gtk_file_chooser_set_local_only(files, TRUE);
  // Never replace an existing file without the user's yes.
  if (request.kind == ChooserKind::Save)
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  applyStart(files, request);
  for (const FileFilter& wanted : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const std::string& ext : wanted.extensions) {
      const std::string pattern = extensionPattern(ext);
      // An extension that gives no pattern is left out; the filter keeps its others.
      if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(files, filter);  // takes the floating reference
  }
  // Owned by the signal handler from here on; onResponse deletes it.
  auto* pending = new PendingChooser{chooser, request.kind, std::move(respond)};
  g_signal_connect(chooser, "response", G_CALLBACK(onResponse), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

// For example "7z" gives "*.7[zZ]", while "tar.gz" gives an empty string because of its inner dot.
std::string extensionPattern(const std::string& ext) {
  if (ext.empty()) return {};
  std::string pattern = "*.";
  for (const char raw : ext) {
    // The character functions are undefined for negative values, which a plain char can hold for
    // bytes above 127.
    const auto c = static_cast<unsigned char>(raw);
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (std::isdigit(c) || raw == '-' || raw == '_') {
      pattern += raw;
    } else {
      return {};
    }
  }
  return pattern;
}

SaveStart splitDefaultPath(const std::string& defaultPath) {
  const auto slash = defaultPath.find_last_of('/');
  if (slash == std::string::npos) return {"", defaultPath};
  // "/clip.mp4" gives "/" and "clip.mp4": without the special case the folder would be empty,
  // which applyStart takes as none named. "/media/" gives "/media" and an empty name.
  return {slash == 0 ? "/" : defaultPath.substr(0, slash), defaultPath.substr(slash + 1)};
}

void registerFileDialogCommand(ipc::CommandRouter& router, bool windowed) {
  const std::pair<const char*, ChooserKind> commands[] = {
      {"dialog_open_files", ChooserKind::Open},
      {"dialog_save_file", ChooserKind::Save},
      {"dialog_pick_folder", ChooserKind::Folder},
  };
  for (const auto& [name, kind] : commands) {
    // Copies kind, as the handler outlives the local table.
    router.add(name, [windowed, kind = kind](ipc::Call call, ipc::Responder respond) {
      // Refused before posting: with no window runMainLoop returns at once, so posted work would
      // get no turn and the call no answer.
      if (!windowed) {
        respond(ipc::CommandError{kNoWindow, true});
        return;
      }
      OpenRequest request = readRequest(call.args, kind);
      // Mutable so that the responder can be moved out; the posted work runs at most once.
      postToMainLoop([request = std::move(request), respond = std::move(respond)]() mutable {
        showChooser(request, std::move(respond));
      });
    });
  }
}

}  // namespace rk::host
