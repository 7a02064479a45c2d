// The command the process was started with, kept for the life of the
// process: runners hand its lists to workers that outlive main's frame.
#pragma once

#include "cli/befehl.h"

namespace zavren {

// Stores the command once, right after parsing (main thread, before any
// other thread starts), and returns the stored copy. Never destroyed.
const Befehl& befehlFesthalten(Befehl befehl);

// The stored command, or nullptr before befehlFesthalten.
const Befehl* gelesenerBefehl();

}  // namespace zavren
