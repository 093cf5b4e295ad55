// The system file picker for the page:
//
//   dialog_open_files {title, multiple, filters: [{name, extensions: ["mp4", ...]}]}
//       -> {paths: [absolute paths]}   (an empty list when the user cancelled)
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

// Registers dialog_open_files; windowed is false for a run without a window.
void registerFileDialogCommand(ipc::CommandRouter& router, bool windowed);

}  // namespace rk::host
