// Read source: the watcher reports the descriptor once, the handler runs on
// the queue (and reads), and only then is the descriptor watched again. So
// the handler never runs twice for one readiness, and data it left behind
// makes it run again at once. The descriptor is never closed here.
#include <mutex>
#include <utility>

#include "lifecycle/ereignis_waechter.h"
#include "lifecycle/quelle.h"

namespace zavren::dispatch {

namespace {

class LeseQuelle final : public Source {
 public:
  LeseQuelle(int fd, queue_t queue, block_t handler) : Source(std::move(queue), std::move(handler)), fd_(fd) {}

  // The registration holds the source until it fires or is cancelled.
  void beobachten() {
    std::lock_guard<std::mutex> l(mutex_);
    if (abgebrochen()) return;
    auto selbst = std::static_pointer_cast<LeseQuelle>(shared_from_this());
    kennung_ = intern::EreignisWaechter::instanz().lesbarBeobachten(fd_, [selbst] {
      async(selbst->queue_, [selbst] {
        if (selbst->handlerAusfuehren()) selbst->beobachten();
      });
    });
  }

 private:
  void abmelden() override {
    std::lock_guard<std::mutex> l(mutex_);
    intern::EreignisWaechter::instanz().abmelden(kennung_);
  }

  const int fd_;
  std::mutex mutex_;
  std::uint64_t kennung_ = 0;
};

}  // namespace

source_t source_read(int fd, const queue_t& queue, block_t handler) {
  auto quelle = std::make_shared<LeseQuelle>(fd, queue, std::move(handler));
  quelle->beobachten();
  return quelle;
}

}  // namespace zavren::dispatch
