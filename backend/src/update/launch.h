// Starting a program that outlives the request: the desktop's opener for a link or a file, or the
// freshly installed program. It runs in a session of its own with default signal handling and
// none of this process's descriptors beyond the standard three; nobody waits for it.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace rk::update {

// Throws std::runtime_error with "program not found" or the system error text when it cannot
// start. A name without a slash is looked up on PATH when searchPath is set.
pid_t startDetached(const std::string& program, const std::vector<std::string>& args,
                    bool searchPath = false);

// As startDetached, and the program also gets `passFd` as its descriptor 3, named in the
// environment variable `fdVariable` ("3"). Every other descriptor beyond the standard three is
// closed.
pid_t startDetachedWithFd(const std::string& program, const std::vector<std::string>& args,
                          int passFd, const std::string& fdVariable);

// Collects the program's exit status on a thread of its own, so it leaves no zombie behind.
void reapInBackground(pid_t pid);

}  // namespace rk::update
