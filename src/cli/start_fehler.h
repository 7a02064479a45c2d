// The start-failure path of the commands prozesse, watch and capture: a
// "fehler" event on the command's channel, then exit code 2. It takes plain
// texts, so the command line knows nothing of the layers whose errors it
// reports.
#pragma once

#include <string>

namespace zavren {

// fd 1 for prozesse and watch, fd 2 for capture (its stdout carries only PCM).
// An empty code is reported as "core_audio".
[[noreturn]] void startFehlschlag(const std::string& code, const std::string& detail, int fd);

}  // namespace zavren
