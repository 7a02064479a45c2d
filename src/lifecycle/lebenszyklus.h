// How the long-running commands end: SIGTERM, SIGINT, SIGHUP, the end of a
// piped standard input, or a worker's own abort all become one orderly
// ending: the clean-up runs once on the main queue, then the process exits
// with the first requested code. A clean-up that takes longer than 5 s is cut
// short by a timer that does not depend on the main queue.
#pragma once

#include <cstdint>
#include <functional>

#include "lifecycle/dispatch.h"

namespace zavren::Lebenszyklus {

// Main thread, before the main loop: stores the clean-up and installs the
// signal and standard-input sources.
void installieren(std::function<void(std::int32_t)> aufraeumen);
// Any thread, any number of times; returns at once. The first request wins.
void ende(std::int32_t code);
// Keeps a source alive for the life of the process (main thread only).
void festhalten(dispatch::source_t quelle);

}  // namespace zavren::Lebenszyklus
