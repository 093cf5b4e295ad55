// Absolute paths reduced to their base names before text leaves the editor's hands: the model
// addresses media by ref, and the user's folder layout (often their name) is private. And what the
// machine knows is the user's own kept out of what the machine says.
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

// What leaves the editor's hands for the model, the cloud or a report falls on one of two sides,
// and each side has one rule.
//
// Authored: what the user, the project and the model wrote. The user's messages, attachment
// captions, text clips and captions, project and media names and ids, the model's answers and the
// arguments of its calls, and every name a tool gives the model to use again. It reaches the model
// as written: the model is asked to work with these words ("put my name, Rose, in the title", "set
// it to max", "use will_final.mp4"). No name is ever replaced in it. Two rules touch it, both about
// paths: the home folder, however written, reads "~" (scrubConversation: the words of the
// conversation and the project's settings, sent each round), and inside a tool's result every
// absolute path is reduced to its base name (scrubPathsInText).
//
// Machine: what helper programs and the system say about files. Helper output, error texts and
// warnings, the file-system texts of tools. It passes through scrubMachineText before it reaches
// the model, the cloud or a report: the tag blocks of ffmpeg's and ffprobe's dumps of a file go
// (lib/tag_blocks.h: titles, artists, a phone's location, its owner, chapter titles), the home
// folder reads "~", every absolute path is reduced to its base name, and the login and the real
// name become "[user]" where they stand as words of their own. A name joined into a longer word
// by "_", "-" or "." (a file's, an id's, a tool's word: "will_final.mp4", "max_frames"), the file's
// name a path was reduced to or that the program quotes or lists in brackets ("'june rose.mp4'
// has no audio stream", "offline (june rose.mp4, will smith.mov)"),
// and a text the model itself wrote into the call stay whole: they are authored, and the model
// must be able to use them again.
//
// A tool's result holds both. Its members "error", "errors", "*_error", "stderr_tail", "warning",
// "warnings" and "reason" (with all they hold) are the machine's; its other members report
// authored things and get the paths rule alone (scrubAbsolutePaths). A problem report, its bundle
// and its note, and the page's error reports are machine text whole: they go to the maker, who
// needs no names, and nothing reads them back.
//
// Helper runs whose text goes back keep quiet at ffmpeg's "-loglevel error" (a model's own
// command, unless it chose a level), so the tags are mostly never printed at all.

// The paths rule. A text with every absolute path replaced by its base name (its last name,
// trailing separators dropped). A path names a real absolute location: a drive ("C:\", "D:/"), a
// share ("\\nas\"),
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
//   brackets), it runs to the closing wrapper on its line, whatever it holds. A path that begins
//   the text or a line, or that a key's ": " or an arrow introduces, is wrapped by the line, whose
//   end closes it on a file's name, whatever words lead there (a whole value such as a catalog's
//   "/home/ann/vídeos de la boda/Rosa Ibarra/toma 1.mp4"; "<path>: <error>" lines), or on a
//   closing separator; so does the line's end for a wrapper left open.
// - Bare, its first word is always path, and it runs on across blanks only to a later separator
//   whose words end in a file's name ("Alice Smith/Client Work/cut 2.mp4") or a separator, or
//   that follows one or two capitalised words ("Alice Smith/Projects"), or, for words that are
//   not prose's (capitalised, caseless), a folder the line's end, ": " or a closing mark ends;
//   written with backslashes, to any later word holding one (prose has none); the folder after
//   "home", "Users" or "media" (a person's) runs to its own separator whatever its words. Prose's
//   words (small or caseless) and then a slash lead on only when more folders follow on the way
//   to a file (a later word holding a separator and a letter: "vídeos de la boda/Rosa Ibarra/
//   toma 1.mp4", "我的 婚礼 视频/王 芳/a.mp4") or when the next word, or one after words that
//   begin with a digit or a capital, ends the file's name begun after the slash ("la familia
//   garcía/toma 1.mp4", "…/IMG 0042 copy.MOV"), not to a file further on ("has audio/video in
//   final.mp4") nor across a date's slashes. The end of a clause or line (a CJK comma or stop
//   too), a closing quote or bracket, or a file's name ends it; a file's name glued to a sentence
//   written without blanks ends at its extension ("…/王 芳/a.mp4失败").
// Either way nothing lies below a file's name, and another path or a web address starts afresh.
//
// Around that guess, the home folder (written with "/" or "\\", JSON's "\/" or doubled
// backslashes, full-width separators, percent-encoded, a line broken inside it) becomes "~" first,
// so a path under it is a "~/" path and the home folder itself reads "~". A character JSON writes
// as an escape ("Vid\u00e9os") is read as itself. The time is linear in the text's length.
std::string scrubPathsInText(std::string_view text, const PrivateStrings& known);
std::string scrubPathsInText(std::string_view text);

// The conversation's words: only the home folder becomes "~", wherever it shows.
std::string scrubConversation(std::string_view text,
                              const PrivateStrings& known = thisMachinesPrivateStrings());
Json scrubConversationIn(const Json& value,
                         const PrivateStrings& known = thisMachinesPrivateStrings());

// The machine's text: tag blocks dropped, the paths rule, then the home folder again and each name
// become "~" and "[user]". A name is matched whole (not inside a longer word of a script written
// with blanks, nor joined to one by "_", "-" or "."), in any case, its blanks matching any run of
// blanks or a line break. Nothing inside a file's name a path left, nor inside any of the `spared`
// texts where they occur, is replaced.
std::string scrubMachineText(std::string_view text, const PrivateStrings& known,
                             const std::vector<std::string>& spared = {});
std::string scrubMachineText(std::string_view text);
// Every text value at any depth as the machine's: for a problem report's bundle.
Json scrubMachineTextIn(const Json& value,
                        const PrivateStrings& known = thisMachinesPrivateStrings());

// A tool's result as the model reads it: each text value at any depth through the paths rule, or
// through scrubMachineText in the machine's members, sparing what the model wrote in `arguments`
// (the call's). Member names are left alone, and so are the members the program writes as the
// protocol's words: "kind", "call_id", and "name" beside a "call_id".
Json scrubAbsolutePaths(const Json& value, const PrivateStrings& known,
                        const Json& arguments = nullptr);
Json scrubAbsolutePaths(const Json& value);

}  // namespace rk::agent
