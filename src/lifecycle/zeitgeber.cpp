#include "lifecycle/zeitgeber.h"

#include <optional>
#include <utility>

// Asio's handler bookkeeping uses standalone fences, which the thread
// sanitizer cannot model and GCC warns about; the queues synchronise through
// Asio's mutexes, which it does model.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <asio.hpp>

#include "lifecycle/faden.h"

namespace zavren::dispatch::intern {

struct Termin {
  Uhr::time_point zeitpunkt;
  std::function<void()> faellig;
  // Both only touched on the deadline thread.
  std::optional<asio::steady_timer> timer;
  bool abgesagt = false;
};

namespace {

struct Zeitgeber {
  asio::io_context kontext;
  asio::executor_work_guard<asio::io_context::executor_type> halt{kontext.get_executor()};

  Zeitgeber() {
    fadenStarten("dispatch-zeit", [this] {
      for (;;) kontext.run();
    });
  }
};

// Never destroyed: deadlines may still be pending while the process exits,
// and the thread serving them must not find its loop gone.
Zeitgeber& zeitgeber() {
  static Zeitgeber* const z = new Zeitgeber;
  return *z;
}

// Deadline thread. The pending wait holds the deadline; when it completes,
// the last reference goes with its handler, on this thread.
void starten(std::shared_ptr<Termin> t) {
  if (t->abgesagt) return;
  t->timer.emplace(zeitgeber().kontext, t->zeitpunkt);
  t->timer->async_wait([t](const asio::error_code& fehler) {
    if (fehler || t->abgesagt) return;
    auto faellig = std::move(t->faellig);
    faellig();
  });
}

}  // namespace

Uhr::time_point fristAb(Uhr::time_point basis, time_delta abstand) {
  if (abstand <= time_delta::zero()) return basis;
  const auto rest = Uhr::time_point::max() - basis;
  if (abstand >= rest) return Uhr::time_point::max();
  return basis + std::chrono::duration_cast<Uhr::duration>(abstand);
}

termin_t terminStellen(Uhr::time_point zeitpunkt, std::function<void()> faellig) {
  auto t = std::make_shared<Termin>();
  t->zeitpunkt = zeitpunkt;
  t->faellig = std::move(faellig);
  termin_t griff = t;
  // Timer objects are not thread-safe: everything about one happens on the
  // deadline thread, including its destruction.
  asio::post(zeitgeber().kontext, [t = std::move(t)]() mutable { starten(std::move(t)); });
  return griff;
}

void terminAbsagen(const termin_t& termin) {
  auto t = termin.lock();
  if (!t) return;
  asio::post(zeitgeber().kontext, [t = std::move(t)] {
    t->abgesagt = true;
    if (t->timer) t->timer->cancel();
  });
}

}  // namespace zavren::dispatch::intern
