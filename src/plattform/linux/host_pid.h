// The host pid of a client that claims a pid of its own pid namespace.
//
// A client tells the server its pid itself (`application.process.id`); in a
// sandbox with a pid namespace of its own (Flatpak, bubblewrap) that is the
// pid inside, often 1, and the server (PulseAudio always, pipewire-pulse for
// its clients) passes it on unchanged. When the process at that pid on the
// host is not the program the client names (`application.process.binary`,
// compared with its short name and with the file it was started from),
// the host's process table is searched for the one process of that program
// whose innermost namespace pid (the last of "NSpid:" in its status) is the
// claimed pid. Found exactly once, that is the client's host pid; otherwise
// the claim stands.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace zavren {

// A positive decimal pid (as /proc names its entries), else none.
std::optional<pid_t> pidAusText(const char* text);

// `proc`: where the process table is read (tests point it at fixtures).
pid_t hostPID(pid_t behauptet, const std::optional<std::string>& programm, const std::string& proc = "/proc");

}  // namespace zavren
