// Process-wide state of project folders that every store consults: the editing-session
// generation of each folder and the marks of deleted folders. Keys are folderKey() of the path,
// so "C:\\p\\", "C:/p/" and "C:/p" are one folder.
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
void reviveProjectDir(const std::string& folder);
bool isProjectDirDead(const std::string& folder);

// A project file that exists but could not be read or parsed (and may have been moved aside) in
// the folder's session `session`. The close-time media sweep removes nothing for that session: a
// catalog it could not read may name files that nothing else does.
void noteUnreadableProjectFile(const std::string& folder, std::uint64_t session);
bool hadUnreadableProjectFile(const std::string& folder, std::uint64_t session);

}  // namespace rk
