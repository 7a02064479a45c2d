/*
 * Counting semaphore behind the semaphore_ functions: signal adds one to a mutex-guarded count and
 * wakes one waiter; wait takes one once the count is positive, or gives up at its limit.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "lifecycle/dispatch.h"

namespace zavren::dispatch {

class Semaphore {
 public:
  // A negative start value counts as zero, so a wait finds nothing until the first signal.
  explicit Semaphore(long wert) : wert_(wert < 0 ? 0 : wert) {}

  void signal() {
    std::lock_guard<std::mutex> l(mutex_);
    ++wert_;
    frei_.notify_one();
  }

  bool wait(time_delta limit) {
    std::unique_lock<std::mutex> l(mutex_);
    const auto verfuegbar = [this] { return wert_ > 0; };
    // A limit beyond any real wait would overflow the deadline arithmetic
    // of wait_for; it means "until signalled".
    constexpr auto kOhneEnde = std::chrono::hours(24 * 365 * 100);
    bool signalisiert;
    if (limit >= kOhneEnde) {
      frei_.wait(l, verfuegbar);
      signalisiert = true;
    } else {
      // A negative limit becomes zero: the count is checked once and the call returns without
      // blocking.
      signalisiert = frei_.wait_for(l, std::max(limit, time_delta::zero()), verfuegbar);
    }
    if (signalisiert) --wert_;
    return signalisiert;
  }

 private:
  std::mutex mutex_;
  std::condition_variable frei_;
  long wert_;
};

semaphore_t semaphore_create(long wert) { return std::make_shared<Semaphore>(wert); }

void semaphore_signal(const semaphore_t& semaphore) { semaphore->signal(); }

bool semaphore_wait(const semaphore_t& semaphore, time_delta limit) { return semaphore->wait(limit); }

}  // namespace zavren::dispatch
