// The new version's word that it started well. The installer keeps the previous tree until the
// program it just installed says so, within a time limit; a release that crashes, cannot find a
// library or hangs at start is rolled back instead of left in place.
//
// The word travels over a pipe: the installer starts the new program with the pipe's write end
// as a descriptor named in REELKITE_UPDATE_HEALTH_FD, and the new program writes "ok" to it once
// its start-up is done. A program that exits first closes the pipe, so a crash is seen at once.
//
// Either side may end at any moment. The installer holds a lock on both trees while it decides
// (update/leftovers.h); once its end of the pipe is gone (it left after the word, or it died
// waiting), the new program removes what the swap left beside its tree. Any start does the same
// for leftovers nobody holds, so a swap cut short is finished by the next start.
#pragma once

namespace rk::update {

inline constexpr const char* HEALTH_FD_VARIABLE = "REELKITE_UPDATE_HEALTH_FD";

// Called by the program once it has started (UI server up, window made, MCP server started):
// when it was started by an update, tells the installer, and once the installer is gone removes
// the previous tree; otherwise removes leftovers of an earlier update that nobody holds. The
// removal runs on a thread of its own. Never throws; a closed pipe is not an error.
void confirmHealthyStart();

}  // namespace rk::update
