// Queues of the event-loop layer. Every queue is an io_context: the main
// queue is served by the main thread inside main(), each serial queue by a
// thread of its own, the global queue by a small pool. Deadlines live on the
// deadline thread (zeitgeber.h), which only hands due blocks to their queue.
//
// The main queue, the global queue and their threads are created once and
// never destroyed: the process ends while other threads still work, and
// nothing may pull a loop from under them.
#include "lifecycle/dispatch.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

// Asio's handler bookkeeping uses standalone fences, which the thread
// sanitizer cannot model and GCC warns about; the queues synchronise through
// Asio's mutexes, which it does model.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <asio.hpp>

#include "lifecycle/faden.h"
#include "lifecycle/zeitgeber.h"

namespace zavren::dispatch {

namespace {

// Runs one block; a block that throws ends the process instead of
// unwinding through the loop of a queue it does not own.
void ausfuehren(const block_t& block) noexcept {
  if (block) block();
}

// The loop behind a queue. It lives as long as its threads serve it.
struct Kern {
  Kern(std::string l, bool s) : label(std::move(l)), seriell(s) {}

  const std::string label;
  const bool seriell;
  asio::io_context kontext;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> halt{kontext.get_executor()};

  // A serial queue keeps its own FIFO: each posted handler runs the oldest
  // block. Order is then the order in which submitters took the lock, which
  // follows every happens-before between submitters, whatever order the
  // io_context picks among its handlers.
  std::mutex mutex;
  std::deque<block_t> fifo;

  void einreihen(block_t block) {
    if (!seriell) {
      asio::post(kontext, [b = std::move(block)] { ausfuehren(b); });
      return;
    }
    {
      std::lock_guard<std::mutex> l(mutex);
      fifo.push_back(std::move(block));
    }
    asio::post(kontext, [this] { naechsterBlock(); });
  }

  void naechsterBlock() {
    block_t block;
    {
      std::lock_guard<std::mutex> l(mutex);
      block = std::move(fifo.front());
      fifo.pop_front();
    }
    ausfuehren(block);
  }
};

// The loop the calling thread serves, for queue_is_current and the checks
// against waiting on one's own queue.
thread_local const Kern* aktuellerKern = nullptr;

void bedienen(const std::shared_ptr<Kern>& kern) {
  aktuellerKern = kern.get();
  // With the guard in place run() returns only after the guard is gone and
  // no work is left.
  while (kern->halt) {
    kern->kontext.run();
    if (kern->halt) kern->kontext.restart();
  }
  aktuellerKern = nullptr;
}

}  // namespace

class Queue {
 public:
  explicit Queue(std::shared_ptr<Kern> k) : kern(std::move(k)) {}
  // A serial queue that nobody refers to any more lets its thread finish the
  // blocks still queued and end. The release runs on the queue's own thread;
  // the loop is destroyed there too, after its last block.
  ~Queue() {
    if (!kern->seriell) return;
    asio::post(kern->kontext, [k = kern] { k->halt.reset(); });
  }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  const std::shared_ptr<Kern> kern;
};

class WorkItem {
 public:
  explicit WorkItem(block_t b) : block(std::move(b)) {}
  const block_t block;
  std::atomic<bool> abgebrochen{false};
};

queue_t get_main_queue() {
  static const queue_t* const haupt = new queue_t(std::make_shared<Queue>(std::make_shared<Kern>("main", true)));
  return *haupt;
}

queue_t get_global_queue() {
  static const queue_t* const global = [] {
    auto kern = std::make_shared<Kern>("global", false);
    // Small on purpose: only short blocks and the hard-exit timer run here.
    const unsigned anzahl = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < anzahl; ++i) intern::fadenStarten("dispatch-global", [kern] { bedienen(kern); });
    return new queue_t(std::make_shared<Queue>(std::move(kern)));
  }();
  return *global;
}

queue_t queue_create(const std::string& label, qos /*dienstguete*/) {
  // The quality of service is advisory; all queue threads have the same
  // priority here.
  auto kern = std::make_shared<Kern>(label, true);
  intern::fadenStarten(kern->label, [kern] { bedienen(kern); });
  return std::make_shared<Queue>(std::move(kern));
}

const std::string& queue_get_label(const queue_t& queue) { return queue->kern->label; }

asio::io_context& intern::schleifeVon(const queue_t& queue) { return queue->kern->kontext; }

bool queue_is_current(const queue_t& queue) { return queue && aktuellerKern == queue->kern.get(); }

void async(const queue_t& queue, block_t block) { queue->kern->einreihen(std::move(block)); }

void sync(const queue_t& queue, block_t block) {
  // The block would wait behind the caller, which waits for the block.
  assert(!(queue->kern->seriell && queue_is_current(queue)) && "sync on the current serial queue");
  struct Warten {
    std::mutex mutex;
    std::condition_variable fertig;
    bool gelaufen = false;
  };
  auto w = std::make_shared<Warten>();
  queue->kern->einreihen([w, &block] {
    ausfuehren(block);
    std::lock_guard<std::mutex> l(w->mutex);
    w->gelaufen = true;
    w->fertig.notify_all();
  });
  std::unique_lock<std::mutex> l(w->mutex);
  w->fertig.wait(l, [&] { return w->gelaufen; });
}

void after(time_delta verzoegerung, const queue_t& queue, block_t block) {
  if (verzoegerung <= time_delta::zero()) {
    async(queue, std::move(block));
    return;
  }
  const auto faellig = intern::fristAb(intern::Uhr::now(), verzoegerung);
  intern::terminStellen(faellig, [queue, b = std::move(block)]() mutable { async(queue, std::move(b)); });
}

void main() {
  auto kern = get_main_queue()->kern;
  assert(aktuellerKern == nullptr && "main() on a thread that already serves a queue");
  bedienen(kern);
  // The main queue's guard is never released.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

work_item_t block_create(block_t block) { return std::make_shared<WorkItem>(std::move(block)); }

void block_cancel(const work_item_t& item) { item->abgebrochen.store(true); }

bool block_testcancel(const work_item_t& item) { return item->abgebrochen.load(); }

void after(time_delta verzoegerung, const queue_t& queue, const work_item_t& item) {
  // The flag is read when the block starts: a cancel that came first wins.
  after(verzoegerung, queue, [item] {
    if (!item->abgebrochen.load()) ausfuehren(item->block);
  });
}

}  // namespace zavren::dispatch
