// The procedure thread's wait against a producer that wakes it without a
// lock: a wake-up is never lost (not even one that comes before the wait),
// a wait without one lasts until its deadline, and a stop ends any wait.
#include <gtest/gtest.h>
#include <pthread.h>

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

// A system that gives no thread: the start answers with a status (no
// exception leaves it), nothing runs, and a later start runs once threads are
// to be had again.
TEST(ProzedurFaden, OhneFadenEinStatusUndSpaeterEinStart) {
  // A stack no address space holds: every new thread fails to start until
  // the default is set back (also when the start throws).
  struct RiesigerStapel {
    pthread_attr_t vorher{};
    bool gesetzt = false;
    RiesigerStapel() {
      pthread_attr_t riesig;
      if (pthread_getattr_default_np(&vorher) != 0 || pthread_attr_init(&riesig) != 0) return;
      gesetzt = pthread_attr_setstacksize(&riesig, std::size_t{1} << 60) == 0 && pthread_setattr_default_np(&riesig) == 0;
      pthread_attr_destroy(&riesig);
    }
    ~RiesigerStapel() {
      pthread_setattr_default_np(&vorher);
      pthread_attr_destroy(&vorher);
    }
  };
  ProzedurFaden faden;
  std::atomic<int> laeufe{0};
  {
    RiesigerStapel ohneFaeden;
    ASSERT_TRUE(ohneFaeden.gesetzt);
    EXPECT_EQ(faden.starten([&] { ++laeufe; }), kAudioHardwareUnspecifiedError);
  }
  EXPECT_FALSE(faden.laeuft());

  ASSERT_EQ(faden.starten([&] { ++laeufe; }), 0);
  EXPECT_TRUE(warteBis([&] { return laeufe.load() == 1; }));
  faden.stoppen();
  EXPECT_EQ(laeufe.load(), 1);
}

}  // namespace
}  // namespace zavren
