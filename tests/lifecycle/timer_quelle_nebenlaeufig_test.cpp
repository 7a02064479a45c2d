// A timer source given a new schedule while it runs: from its own handler,
// as the pump plans its next run, and from another thread.
#include <atomic>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "hilfen/prozess.h"
#include "lifecycle/dispatch.h"

namespace zavren::test {
namespace {

using namespace zavren::dispatch;
using Uhr = std::chrono::steady_clock;

TEST(TimerNeuStellen, AusDemEigenenHandlerGiltDerNeuePlanAbDemAufruf) {
  auto q = queue_create("test.timer.plan");
  constexpr auto kStart = std::chrono::milliseconds(30);
  constexpr auto kIntervall = std::chrono::milliseconds(10);
  source_t timer;
  std::vector<Uhr::time_point> laeufe;  // q only
  Uhr::time_point gestellt;             // q only
  std::atomic<int> anzahl{0};
  sync(q, [&] {
    // First due at once, then only every hour: every later run comes from
    // the new schedule.
    timer = source_timer(q, time_delta::zero(), std::chrono::hours(1), time_delta::zero(), [&] {
      laeufe.push_back(Uhr::now());
      if (laeufe.size() == 1) {
        gestellt = Uhr::now();
        source_set_timer(timer, kStart, kIntervall, time_delta::zero());
      }
      ++anzahl;
    });
  });
  ASSERT_TRUE(warteBis([&] { return anzahl.load() >= 4; }));
  source_cancel(timer);
  sync(q, [&] {
    ASSERT_GE(laeufe.size(), 4u);
    for (std::size_t k = 1; k < 4; ++k)
      EXPECT_GE(laeufe[k], gestellt + kStart + static_cast<int>(k - 1) * kIntervall) << "Lauf " << k;
  });
}

TEST(TimerNeuStellen, VonAussenHoltEinenFernenLaufHeran) {
  auto q = queue_create("test.timer.heran");
  std::atomic<int> laeufe{0};
  auto timer = source_timer(q, std::chrono::hours(1), std::chrono::hours(1), time_delta::zero(), [&] { ++laeufe; });
  source_set_timer(timer, std::chrono::milliseconds(5), std::chrono::hours(1), time_delta::zero());
  EXPECT_TRUE(warteBis([&] { return laeufe.load() == 1; }));
  source_cancel(timer);
  sync(q, [] {});
}

TEST(TimerNeuStellen, NachDemAbbrechenBleibtDerTimerStill) {
  auto q = queue_create("test.timer.still");
  std::atomic<int> laeufe{0};
  auto timer = source_timer(q, std::chrono::hours(1), std::chrono::hours(1), time_delta::zero(), [&] { ++laeufe; });
  source_cancel(timer);
  source_set_timer(timer, time_delta::zero(), std::chrono::milliseconds(1), time_delta::zero());
  std::atomic<bool> spaeter{false};
  after(std::chrono::milliseconds(20), q, [&] { spaeter = true; });
  ASSERT_TRUE(warteBis([&] { return spaeter.load(); }));
  sync(q, [] {});
  EXPECT_EQ(laeufe.load(), 0);
}

}  // namespace
}  // namespace zavren::test
