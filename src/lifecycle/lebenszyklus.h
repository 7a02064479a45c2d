// How the long-running commands end: SIGTERM, SIGINT, SIGHUP, the end of a
// piped standard input, or a worker's own abort all become one orderly
// ending: the clean-up runs once on the main queue, then the process exits
// with the first requested code. The 5 s limit counts from that first
// request, on a timer that depends on no queue: the ending is bounded even
// while the main queue is stuck (a write nobody reads, a platform call that
// does not return).
#pragma once

#include <cstdint>
#include <functional>

#include "lifecycle/dispatch.h"

namespace zavren::Lebenszyklus {

// Main thread, before the main loop: stores the clean-up and installs the
// signal and standard-input sources, which run on a queue of their own.
void installieren(std::function<void(std::int32_t)> aufraeumen);
// Any thread, any number of times; returns at once. The first call wins: it
// fixes the exit code, arms the hard-exit timer and submits the ending run
// to the main queue; later calls do nothing.
void ende(std::int32_t code);
// Keeps a source alive for the life of the process (main thread only).
void festhalten(dispatch::source_t quelle);

}  // namespace zavren::Lebenszyklus
