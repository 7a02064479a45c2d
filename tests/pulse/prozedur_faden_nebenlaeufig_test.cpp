// The procedure thread's wait against a producer that wakes it without a
// lock: a wake-up is never lost (not even one that comes before the wait),
// a wait without one lasts until its deadline, and a stop ends any wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "coreaudio/prozedur_faden.h"

namespace zavren {
namespace {

using namespace std::chrono_literals;

template <class Bedingung>
bool warteBis(Bedingung&& b, std::chrono::milliseconds frist = 5000ms) {
  const auto ende = std::chrono::steady_clock::now() + frist;
  while (!b()) {
    if (std::chrono::steady_clock::now() > ende) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ProzedurFaden, WeckrufGehtNieVerlorenUndAnhaltenBeendetJedesWarten) {
  ProzedurFaden faden;
  std::atomic<int> geweckt{0};
  std::atomic<bool> bereit{false};
  std::atomic<bool> weiter{false};
  ASSERT_EQ(faden.starten([&] {
              // A wake-up that comes while the thread is busy ends its next wait at once.
              bereit = true;
              while (!weiter) std::this_thread::yield();
              for (;;) {
                if (faden.warten(std::chrono::steady_clock::now() + 60s)) return;
                ++geweckt;
              }
            }),
            0);
  ASSERT_TRUE(warteBis([&] { return bereit.load(); }));
  faden.wecken();
  weiter = true;
  EXPECT_TRUE(warteBis([&] { return geweckt.load() == 1; })) << "the wake-up before the wait was lost";

  // Many wake-ups from another thread end at least one more wait.
  std::thread erzeuger([&] {
    for (int i = 0; i < 1000; ++i) faden.wecken();
  });
  erzeuger.join();
  EXPECT_TRUE(warteBis([&] { return geweckt.load() > 1; }));

  faden.stoppen();  // ends a wait of a minute at once
  EXPECT_FALSE(faden.laeuft());
}

TEST(ProzedurFaden, OhneWeckrufBisZurFrist) {
  ProzedurFaden faden;
  std::atomic<bool> fertig{false};
  std::chrono::steady_clock::duration gewartet{};
  ASSERT_EQ(faden.starten([&] {
              const auto anfang = std::chrono::steady_clock::now();
              EXPECT_FALSE(faden.warten(anfang + 30ms));
              gewartet = std::chrono::steady_clock::now() - anfang;
              fertig = true;
            }),
            0);
  ASSERT_TRUE(warteBis([&] { return fertig.load(); }));
  faden.stoppen();
  EXPECT_GE(gewartet, 30ms);
}

}  // namespace
}  // namespace zavren
