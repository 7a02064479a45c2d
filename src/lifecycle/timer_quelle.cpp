// Timer source: runs at absolute deadlines start, start + interval, ... so
// that a late run does not shift the ones after it. A run that comes too late
// for several deadlines stands for all of them: one run at once, then the
// next deadline still ahead. The leeway is not needed: the deadline thread
// wakes at the deadline itself.
#include <utility>

#include "lifecycle/quelle.h"
#include "lifecycle/zeitgeber.h"

namespace zavren::dispatch {

namespace {

using intern::Uhr;

class TimerQuelle final : public Source {
 public:
  TimerQuelle(queue_t queue, Uhr::time_point erste, time_delta intervall, block_t handler)
      : Source(std::move(queue), std::move(handler)), naechste_(erste), intervall_(intervall) {}

  // Sets the deadline in naechste_; the pending deadline holds the source.
  void planen() {
    std::lock_guard<std::mutex> l(mutex_);
    if (abgebrochen()) return;
    auto selbst = std::static_pointer_cast<TimerQuelle>(shared_from_this());
    termin_ = intern::terminStellen(naechste_, [selbst] {
      async(selbst->queue_, [selbst] { selbst->ausloesen(); });
    });
  }

 private:
  bool einmalig() const { return intervall_ <= time_delta::zero() || intervall_ == time_delta::max(); }

  // On the source's queue.
  void ausloesen() {
    if (!handlerAusfuehren() || einmalig()) return;
    {
      std::lock_guard<std::mutex> l(mutex_);
      const auto jetzt = Uhr::now();
      naechste_ = intern::fristAb(naechste_, intervall_);
      if (naechste_ < jetzt) {
        const auto schritt = std::chrono::duration_cast<Uhr::duration>(intervall_);
        naechste_ += ((jetzt - naechste_) / schritt) * schritt;
      }
    }
    planen();
  }

  void abmelden() override {
    std::lock_guard<std::mutex> l(mutex_);
    intern::terminAbsagen(termin_);
  }

  std::mutex mutex_;
  Uhr::time_point naechste_;
  const time_delta intervall_;
  intern::termin_t termin_;
};

}  // namespace

source_t source_timer(const queue_t& queue, time_delta start, time_delta intervall,
                      time_delta /*spielraum*/, block_t handler) {
  auto quelle = std::make_shared<TimerQuelle>(queue, intern::fristAb(Uhr::now(), start), intervall,
                                              std::move(handler));
  quelle->planen();
  return quelle;
}

}  // namespace zavren::dispatch
