// Absolute paths reduced to their base names before text leaves the editor's hands: the model
// addresses media by ref, and the user's folder layout (often their name) is private.
#pragma once
#include <string>
#include <string_view>

#include "lib/json.h"

namespace rk::agent {

// A text with every absolute path replaced by its base name (its last name, trailing separators
// dropped). A path names a real absolute location: a drive ("C:\", "D:/"), a share ("\\nas\"),
// "~/", a file address's path, or "/" followed by a known root (Users, home, tmp, media, ...) or a
// folder at the top of this machine ("/run/", "/usr/"). It opens at the start of the text or
// after any character that is not part of a word (a blank, a quote of any kind, a bracket, a
// backtick, an arrow or an emoji, "key:", "="), even inside another path, never inside a word (a
// mark counts as the character it adds to), so a web address ("kites.com/home/sale",
// "https://example.com/home") keeps its path; prose ("and/or", "1/2", "/r/kites") holds none.
//
// Folder names hold blanks, commas and colons, so where a path ends is read two ways at once:
// - Inside a wrapper (quotes of every kind, a backtick, brackets, « »), it runs to the closing
//   wrapper on its line, whatever it holds; a path that begins the text or a line is wrapped by
//   the line, whose end closes it on a file's name or a closing separator (a whole value such as
//   a catalog's "/home/ann/Wedding, June 2024/a.mp4"; "<path>: <error>" lines), as does the
//   line's end for a wrapper left open.
// - Bare, its first word is always path, and it runs on across blanks only to a later separator
//   whose words end in a file's name ("Alice Smith/Client Work/cut 2.mp4") or a separator, or
//   that follows capitalised words ("Alice Smith/Projects"); written with backslashes, to any
//   later word holding one (prose has none); the end of a clause or line, a closing quote or
//   bracket, or a file's name ends it.
// Either way nothing lies below a file's name, and another path or a web address starts afresh.
// One pass over the text: the time is linear in its length.
std::string scrubPathsInText(std::string_view text);

// A copy of the value with every text value scrubbed, at any depth (member names are left alone).
Json scrubAbsolutePaths(const Json& value);

}  // namespace rk::agent
