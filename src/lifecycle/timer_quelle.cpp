// Timer source: runs at absolute deadlines start, start + interval, ... so
// that a late run does not shift the ones after it. A run that comes too late
// for several deadlines stands for all of them: one run at once, then the
// next deadline still ahead. The leeway is not needed: the wait ends at the
// deadline itself.
//
// The wait belongs to the loop of the source's own queue, not to the deadline
// thread: when a deadline comes, the queue's thread wakes, runs the handler
// and arms the next deadline, and no other thread of the process stirs. A
// 20 ms timer thus costs one wake-up per run. Its owner may move the next
// run (source_set_timer), e.g. to when there will be work for it.
#include <utility>

// Asio's handler bookkeeping uses standalone fences, which the thread
// sanitizer cannot model and GCC warns about; the queues synchronise through
// Asio's mutexes, which it does model.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <asio.hpp>

#include "lifecycle/quelle.h"
#include "lifecycle/zeitgeber.h"

namespace zavren::dispatch {

namespace {

using intern::Uhr;

class TimerQuelle final : public Source {
 public:
  TimerQuelle(queue_t queue, Uhr::time_point erste, time_delta intervall, block_t handler)
      : Source(queue, std::move(handler)),
        strang_(asio::make_strand(intern::schleifeVon(queue))),
        wecker_(strang_),
        naechste_(erste),
        intervall_(intervall) {}

  // The timer object is not thread-safe, and a concurrent queue has several
  // threads: everything about it happens on the strand, which on a serial
  // queue is simply its one thread.
  void anfangen() {
    auto selbst = std::static_pointer_cast<TimerQuelle>(shared_from_this());
    asio::post(strang_, [selbst] { selbst->planen(); });
  }

  // Inside the handler this runs at once (the handler runs on the strand);
  // from elsewhere it waits its turn on the strand.
  void neuStellen(time_delta start, time_delta intervall) {
    auto selbst = std::static_pointer_cast<TimerQuelle>(shared_from_this());
    const auto erste = intern::fristAb(Uhr::now(), start);
    asio::dispatch(strang_, [selbst, erste, intervall] {
      selbst->naechste_ = erste;
      selbst->intervall_ = intervall;
      // A run in progress arms the wait itself once the handler is back.
      if (selbst->laeuft_) {
        selbst->umgestellt_ = true;
      } else {
        selbst->planen();
      }
    });
  }

 private:
  bool einmalig() const { return intervall_ <= time_delta::zero() || intervall_ == time_delta::max(); }

  // On the strand. The pending wait holds the source; a cancelled source
  // arms nothing, so its last reference goes with the wait that ends. Arming
  // again ends a pending wait, whose handler then sees the abort.
  void planen() {
    if (abgebrochen()) return;
    wecker_.expires_at(naechste_);
    auto selbst = std::static_pointer_cast<TimerQuelle>(shared_from_this());
    wecker_.async_wait([selbst](const asio::error_code& fehler) {
      if (!fehler) selbst->ausloesen();
    });
  }

  // On the strand, thus on the source's queue. The handler runs unless the
  // source was cancelled meanwhile (Source checks under its lock).
  void ausloesen() {
    laeuft_ = true;
    const bool gelaufen = handlerAusfuehren();
    laeuft_ = false;
    if (!gelaufen) return;
    if (umgestellt_) {
      umgestellt_ = false;
      planen();
      return;
    }
    if (einmalig()) return;
    const auto jetzt = Uhr::now();
    naechste_ = intern::fristAb(naechste_, intervall_);
    if (naechste_ < jetzt) {
      const auto schritt = std::chrono::duration_cast<Uhr::duration>(intervall_);
      naechste_ += ((jetzt - naechste_) / schritt) * schritt;
    }
    planen();
  }

  // From any thread: ends the pending wait on the strand.
  void abmelden() override {
    auto selbst = std::static_pointer_cast<TimerQuelle>(shared_from_this());
    asio::post(strang_, [selbst] { selbst->wecker_.cancel(); });
  }

  asio::strand<asio::io_context::executor_type> strang_;
  asio::steady_timer wecker_;
  // Strand only.
  Uhr::time_point naechste_;
  time_delta intervall_;
  bool laeuft_ = false;      // the handler is running
  bool umgestellt_ = false;  // it gave the timer a new schedule
};

}  // namespace

source_t source_timer(const queue_t& queue, time_delta start, time_delta intervall,
                      time_delta /*spielraum*/, block_t handler) {
  auto quelle = std::make_shared<TimerQuelle>(queue, intern::fristAb(Uhr::now(), start), intervall,
                                              std::move(handler));
  quelle->anfangen();
  return quelle;
}

void source_set_timer(const source_t& source, time_delta start, time_delta intervall, time_delta /*spielraum*/) {
  if (auto timer = std::dynamic_pointer_cast<TimerQuelle>(source)) timer->neuStellen(start, intervall);
}

}  // namespace zavren::dispatch
