// The event-loop layer: the facilities of a dispatch library (main queue and
// main loop, serial queues, delayed and cancellable work, timer, signal and
// read sources, semaphores), named after the facilities they stand for.
// Nothing above this layer knows what implements it.
//
// Guarantees the rest of the system relies on:
// - the main queue is served by the main thread inside `main()`, one block at
//   a time, in submission order; blocks submitted before `main()` runs when it
//   starts;
// - a serial queue runs one block at a time, in submission order, on a thread
//   of its own; `sync` returns after the block ran (never call it on the queue
//   it targets);
// - a cancelled work item that has not started never runs;
// - `after` on the global queue runs on a thread that does not depend on the
//   main queue;
// - a timer runs first at its start deadline, then every interval, each at
//   most the leeway late, and never after `source_cancel` returned (when
//   cancelled from its own queue) or after the run in progress; a timer
//   waits on its queue's own thread, so a run wakes that thread alone;
// - `source_set_timer` called from the timer's own handler makes the next run
//   come at the new start deadline, counted from the call, and then every
//   new interval; called from elsewhere, a run that was already due may come
//   first;
// - a signal source catches its signal itself: the signal no longer has its
//   default action, nor is it ignored, whatever disposition or mask the
//   process inherited; the handler runs on the given queue after the signal,
//   and several signals may merge into one run;
// - a read source runs its handler on its queue whenever the descriptor is
//   readable or at its end.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zavren::dispatch {

using block_t = std::function<void()>;
using time_delta = std::chrono::nanoseconds;

enum class qos { standard, user_initiated };

class Queue;
using queue_t = std::shared_ptr<Queue>;

// The main queue, served by the main thread once `main()` runs.
queue_t get_main_queue();
// The concurrent global queue of default quality of service.
queue_t get_global_queue();
// A new serial queue with a thread of its own; the label names the thread.
queue_t queue_create(const std::string& label, qos dienstguete = qos::standard);
const std::string& queue_get_label(const queue_t& queue);
// True when called from a block running on `queue`.
bool queue_is_current(const queue_t& queue);

void async(const queue_t& queue, block_t block);
void sync(const queue_t& queue, block_t block);
// Runs `block` on `queue` once `verzoegerung` has passed (monotonic clock).
void after(time_delta verzoegerung, const queue_t& queue, block_t block);

// Serves the main queue on the calling (main) thread; never returns.
[[noreturn]] void main();

// A cancellable unit of work.
class WorkItem;
using work_item_t = std::shared_ptr<WorkItem>;
work_item_t block_create(block_t block);
void block_cancel(const work_item_t& item);
bool block_testcancel(const work_item_t& item);
void after(time_delta verzoegerung, const queue_t& queue, const work_item_t& item);

// Event sources. They are active from creation until cancelled.
class Source;
using source_t = std::shared_ptr<Source>;
source_t source_timer(const queue_t& queue, time_delta start, time_delta intervall,
                      time_delta spielraum, block_t handler);
source_t source_signal(int signal, const queue_t& queue, block_t handler);
source_t source_read(int fd, const queue_t& queue, block_t handler);
// Gives a timer source a new schedule (see above); other sources ignore it.
void source_set_timer(const source_t& source, time_delta start, time_delta intervall, time_delta spielraum);
void source_cancel(const source_t& source);
bool source_testcancel(const source_t& source);

// A counting semaphore.
class Semaphore;
using semaphore_t = std::shared_ptr<Semaphore>;
semaphore_t semaphore_create(long wert);
void semaphore_signal(const semaphore_t& semaphore);
// True when signalled, false when the limit passed first.
bool semaphore_wait(const semaphore_t& semaphore, time_delta limit);

}  // namespace zavren::dispatch
