// Deadlines for the event-loop layer: one thread of its own waits for every
// due time of the process (delayed blocks, timer sources) and, when one has
// come, calls a short function there that hands the real work to a queue.
// Nothing that runs here may block: it would delay every other deadline.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "lifecycle/dispatch.h"

namespace asio {
class io_context;
}

namespace zavren::dispatch::intern {

using Uhr = std::chrono::steady_clock;

// `basis + abstand`, held at the clock's end instead of overflowing; a
// negative distance counts as zero.
Uhr::time_point fristAb(Uhr::time_point basis, time_delta abstand);

struct Termin;
// A handle that does not keep the deadline alive: once it has fired or was
// called off, the handle refers to nothing.
using termin_t = std::weak_ptr<Termin>;

// Calls `faellig` on the deadline thread once `zeitpunkt` has come.
termin_t terminStellen(Uhr::time_point zeitpunkt, std::function<void()> faellig);
// Calls the deadline off and frees what it holds; a function already running
// or about to run is not stopped, so callers keep their own cancelled flag.
void terminAbsagen(const termin_t& termin);

// The loop that serves `queue` (its thread or threads). A wait that belongs
// to one queue, such as a timer source's, waits there rather than on the
// deadline thread: the queue's thread wakes at the deadline and does the work
// itself, instead of the deadline thread waking to hand it over.
asio::io_context& schleifeVon(const queue_t& queue);

}  // namespace zavren::dispatch::intern
