// Absolute paths reduced to their base names before text leaves the editor's hands: the model
// addresses media by ref, and the user's folder layout (often their name) is private.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace rk::agent {

// What this machine knows to be the user's own, wherever it shows: the home folder (an absolute
// path) and the account's names (its login and its real name).
struct PrivateStrings {
  std::vector<std::string> homes;
  std::vector<std::string> names;
};

// This machine's, read once: $HOME and the account's home folder, $USER, $LOGNAME, the account's
// login and the real name of its user record, and the home folder's own name. A name that is also
// a folder at a path's root ("root", "home"), or an account a system makes for anyone ("user",
// "guest", "pi"), names nobody and is left out.
const PrivateStrings& thisMachinesPrivateStrings();
// The same from the given home folders and names; a name holding no letter is left out too.
PrivateStrings privateStringsFrom(const std::vector<std::string>& homes,
                                  std::vector<std::string> names);

// A text with every absolute path replaced by its base name (its last name, trailing separators
// dropped). A path names a real absolute location: a drive ("C:\", "D:/"), a share ("\\nas\"),
// "~/" or "~name/", the path of a file's address ("file://", "smb://", "sftp://", ...), or "/"
// followed by a known root (Users, home, tmp, media, ...) or a folder at the top of this machine
// ("/run/", "/usr/"). Separators may be written as JSON writes them ("\/", doubled backslashes)
// or full-width ("／", "＼"). It opens anywhere, even inside another path or glued to a word of any
// script ("打开/home/…", "tệp/home/…", "2/home/…"), except right after an ASCII word, host or port
// ("kites.com/home/sale", "feature/home/login", "localhost:8080/home"), so a web address keeps
// its path; a share's backslashes open one after any letter. Prose ("and/or", "1/2", "/r/kites")
// holds none.
//
// Folder names hold blanks, commas and colons, so where a path ends is read two ways at once:
// - Inside a wrapper (quotes of every kind, a backtick, brackets, « », full-width and CJK
//   brackets), it runs to the closing
//   wrapper on its line, whatever it holds; a path that begins the text or a line is wrapped by
//   the line, whose end closes it on a file's name or a closing separator (a whole value such as
//   a catalog's "/home/ann/Wedding, June 2024/a.mp4"; "<path>: <error>" lines), as does the
//   line's end for a wrapper left open.
// - Bare, its first word is always path, and it runs on across blanks only to a later separator
//   whose words end in a file's name ("Alice Smith/Client Work/cut 2.mp4") or a separator, or
//   that follows one or two capitalised words ("Alice Smith/Projects"), or, for words that are
//   not prose's (capitalised, caseless), a folder the line's end, ": " or a closing mark ends;
//   written with backslashes, to any later word holding one (prose has none); the folder after
//   "home", "Users" or "media" (a person's) runs to its own separator whatever its words; prose's
//   words and then a slash on the way to no file, the end of a clause or line (a CJK comma or
//   stop too), a closing quote or bracket, or a file's name ends it.
// Either way nothing lies below a file's name, and another path or a web address starts afresh.
//
// Around that guess, what is known to be private goes wherever it occurs, whatever the shapes
// missed: first the home folder (written with "/" or "\\", JSON's "\/" or doubled backslashes,
// full-width separators, percent-encoded, a line broken inside it) becomes "~", so a path under it
// is a "~/" path and the home folder itself reads "~"; last, after the shapes, the home folder
// again and each name become "~" and "[user]". A name is matched whole (not inside a longer word of
// a script written with blanks), in any case, its blanks matching any run of blanks or a line
// break. The time is linear in the text's length.
std::string scrubPathsInText(std::string_view text);
std::string scrubPathsInText(std::string_view text, const PrivateStrings& known);

// Only the known strings, as above: for the words of the conversation (the user's, the
// model's), which keep their shapes. The Json form does every text value at any depth.
std::string scrubPrivateStrings(std::string_view text,
                                const PrivateStrings& known = thisMachinesPrivateStrings());
Json scrubPrivateStringsIn(const Json& value,
                           const PrivateStrings& known = thisMachinesPrivateStrings());

// A copy of the value with every text value scrubbed, at any depth (member names are left alone,
// and so are the members the program writes as the protocol's words: "kind", "call_id", and
// "name" beside a "call_id"). The same holds for scrubPrivateStringsIn.
Json scrubAbsolutePaths(const Json& value);
Json scrubAbsolutePaths(const Json& value, const PrivateStrings& known);

}  // namespace rk::agent
