// Process-wide state of project folders that every store consults: the editing-session
// generation of each folder, the marks of deleted folders and of folders a Save As left behind.
// Keys are folderKey() of the path, so "C:\\p\\", "C:/p/" and "C:/p" are one folder.
#pragma once
#include <cstdint>
#include <string>

namespace rk {

// The folder's session generation: 0 until its first close. Every store captures it when built;
// ending the session makes every earlier store answer sessionLive() false, so writes of a closed
// session are abandoned at their last step. The project coordinator ends sessions on close.
std::uint64_t currentProjectSession(const std::string& folder);
std::uint64_t endProjectSession(const std::string& folder);

// A folder moved to the trash or deleted accepts no writes through any store until it is revived
// (a new project created, duplicated or saved at the same path).
void markProjectDirDead(const std::string& folder);
// Clears both marks: the folder is a project's own folder again.
void reviveProjectDir(const std::string& folder);
bool isProjectDirDead(const std::string& folder);

// A Save As moved the project that lived at `from` to `to`. The folder left behind keeps the copy
// as it was at that moment: its session ends (every store built before abandons its guarded
// writes), and no store writes into it again until it is revived. Work that outlives the move
// finds the project's folder with followProjectDir.
void markProjectDirMoved(const std::string& from, const std::string& to);
bool isProjectDirLeft(const std::string& folder);
// The folder the project that lived at `folder` has now, following every move this process
// made; the folder itself (as folderKey) when it never moved.
std::string followProjectDir(const std::string& folder);
// Which project the folder holds, as far as the process knows: the number moves on whenever the
// folder stops being the project it was (deleted, or left by a Save As), so state the process
// keeps per folder (a job ledger) is never inherited by a project made there later.
std::uint64_t projectDirIncarnation(const std::string& folder);

// A project file that exists but could not be read or parsed (and may have been moved aside) in
// the folder's session `session`. The close-time media sweep removes nothing for that session: a
// catalog it could not read may name files that nothing else does.
void noteUnreadableProjectFile(const std::string& folder, std::uint64_t session);
bool hadUnreadableProjectFile(const std::string& folder, std::uint64_t session);

}  // namespace rk
