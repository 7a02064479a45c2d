// Signal source: every arrival marks the source pending and, unless a run is
// already pending, submits one run to the queue. Arrivals before that run
// starts merge into it; one during the run leads to another.
#include <atomic>
#include <utility>

#include "lifecycle/ereignis_waechter.h"
#include "lifecycle/quelle.h"

namespace zavren::dispatch {

namespace {

class SignalQuelle final : public Source {
 public:
  SignalQuelle(int signal, queue_t queue, block_t handler)
      : Source(std::move(queue), std::move(handler)), signal_(signal) {}

  void anmelden() {
    // The registration holds the source until it is cancelled.
    auto selbst = std::static_pointer_cast<SignalQuelle>(shared_from_this());
    kennung_ = intern::EreignisWaechter::instanz().signalBeobachten(signal_, [selbst] {
      if (selbst->ausstehend_.exchange(true)) return;
      async(selbst->queue_, [selbst] {
        selbst->ausstehend_.store(false);
        selbst->handlerAusfuehren();
      });
    });
  }

 private:
  void abmelden() override { intern::EreignisWaechter::instanz().abmelden(kennung_); }

  const int signal_;
  std::uint64_t kennung_ = 0;  // set before the source is handed out
  std::atomic<bool> ausstehend_{false};
};

}  // namespace

source_t source_signal(int signal, const queue_t& queue, block_t handler) {
  auto quelle = std::make_shared<SignalQuelle>(signal, queue, std::move(handler));
  quelle->anmelden();
  return quelle;
}

}  // namespace zavren::dispatch
