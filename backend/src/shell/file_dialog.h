// The system file picker for the page:
//
//   dialog_open_files {title, multiple, filters: [{name, extensions: ["mp4", ...]}]}
//       -> {paths: [absolute paths]}   (an empty list when the user cancelled)
//   dialog_save_file {title, defaultPath, filters}
//       -> {path: absolute path or null}   (the chooser asks before replacing a file)
//   dialog_pick_folder {title, defaultPath?}
//       -> {path: absolute path or null}
//
// The chooser runs on the GTK thread over the main window and answers when the user closes it.
// Without a window (--no-window, or no display) it answers the refusal "No window is open.".
#pragma once
#include <string>
#include <vector>

#include "ipc/ipc.h"

namespace rk::host {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

// A glob that matches a file name ending in "." and ext in any letter case ("*.[mM][pP]4"); empty
// when ext holds anything but letters, digits, "-" and "_" (a filter never carries glob syntax
// that came from the caller).
std::string extensionPattern(const std::string& ext);

// Where a save chooser starts: the folder of defaultPath (when it names one) and its file name.
// A bare name starts in the chooser's own folder; a path ending in "/" names only the folder.
struct SaveStart {
  std::string folder;
  std::string name;
};
SaveStart splitDefaultPath(const std::string& defaultPath);

// Registers the dialog commands; windowed is false for a run without a window.
void registerFileDialogCommand(ipc::CommandRouter& router, bool windowed);

}  // namespace rk::host
