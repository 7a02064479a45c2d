// Threads of the event-loop layer.
#pragma once

#include <functional>
#include <string>

namespace zavren::dispatch::intern {

// Starts a detached thread named `name` (at most 15 bytes are kept) that runs
// `arbeit`. It starts with the asynchronous signals blocked, as the threads
// of an event loop should: a signal sent to the process goes to a thread of
// the program (the main thread, or the thread that waits for signals, which
// unblocks those it watches while it waits), never interrupts queue work, and
// the signal sources learn of it through their own handler wherever it ran.
// Fault signals stay unblocked.
void fadenStarten(const std::string& name, std::function<void()> arbeit);

}  // namespace zavren::dispatch::intern
