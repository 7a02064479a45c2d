// The ring between a real producer and a real consumer thread. Every frame
// carries its running number in all channels, so the consumer can tell that
// each frame either arrives, in order and once, or is counted as dropped,
// never both and never neither; and that every run of dropped frames is a
// loss of just that size at just that place, which the consumer takes as it
// reads up to the place, the way the pump does. With sample times, the
// stream the consumer makes keeps every frame at the index of its time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "pcm/zavren_ring.h"
#include "pcm_testhilfen.h"

namespace zavren {
namespace {

using test::PufferListe;
using test::RingHalter;

// The layouts a device may deliver: interleaved with 1 to 3 channels,
// non-interleaved (one buffer per channel), and a mix of both.
const std::vector<std::vector<std::uint32_t>> kLayouts = {{1}, {2}, {3}, {1, 1}, {2, 1}, {1, 1, 1}};

TEST(ZavrenRingNebenlaeufig, JederFrameKommtAnOderIstGezaehlt) {
  RingHalter halter(256);  // small, so the producer often finds it full
  ZavrenRing* ring = halter.ring;
  constexpr int kRueckrufe = 6000;
  std::atomic<bool> fertig{false};
  std::uint64_t erzeugt = 0;
  std::uint64_t ersteHostzeit = 0;

  std::thread erzeuger([&] {
    std::mt19937 zufall(1234);
    std::uniform_int_distribution<int> groesse(1, 300);
    std::uniform_int_distribution<std::size_t> layout(0, kLayouts.size() - 1);
    std::uniform_int_distribution<int> wartet(0, 9);
    for (int r = 0; r < kRueckrufe; ++r) {
      const auto frames = static_cast<std::size_t>(groesse(zufall));
      std::vector<PufferListe::Puffer> puffer;
      for (std::uint32_t kanaele : kLayouts[layout(zufall)]) {
        std::vector<float> samples;
        samples.reserve(frames * kanaele);
        for (std::size_t f = 0; f < frames; ++f)
          for (std::uint32_t c = 0; c < kanaele; ++c) samples.push_back(static_cast<float>(erzeugt + f));
        puffer.push_back({kanaele, std::move(samples)});
      }
      PufferListe liste(std::move(puffer));
      AudioTimeStamp zeit = test::zeitstempel(1000 + static_cast<std::uint64_t>(r));
      if (r == 0) ersteHostzeit = zeit.mHostTime;
      zavren_ring_eingabe(ring, liste.liste(), &zeit);
      erzeugt += frames;
      // Like a device, the producer mostly leaves the reader time to catch
      // up; now and then it runs ahead and meets a full ring.
      if (wartet(zufall) < 7)
        while (zavren_ring_verfuegbar(ring) > 128) std::this_thread::yield();
    }
    fertig.store(true, std::memory_order_release);
  });

  std::mt19937 zufall(99);
  std::uniform_int_distribution<std::uint64_t> lesegroesse(1, 200);
  std::vector<float> ziel(200);
  std::uint64_t angekommen = 0;
  std::uint64_t luecken = 0;  // frames skipped between arrivals
  std::int64_t letzte = -1;
  bool inOrdnung = true;
  std::uint64_t abgeholt = 0;       // the counts of all losses taken
  std::uint64_t offenerVerlust = 0;  // taken, not yet matched by a skip
  std::uint64_t falscheOrte = 0;     // skips that differ from the loss there
  // Every loss the reading has reached.
  auto verlusteAbholen = [&] {
    std::uint64_t bei = 0;
    while (zavren_ring_naechster_verlust(ring, &bei) && bei <= ring->leseIndex.load()) {
      const std::uint64_t n = zavren_ring_verlust_abholen(ring);
      abgeholt += n;
      offenerVerlust += n;
    }
  };
  for (;;) {
    const bool warFertig = fertig.load(std::memory_order_acquire);
    verlusteAbholen();
    // A read stops at the place of the next loss.
    std::uint64_t grenze = lesegroesse(zufall);
    std::uint64_t bei = 0;
    if (zavren_ring_naechster_verlust(ring, &bei) && bei - ring->leseIndex.load() < grenze)
      grenze = bei - ring->leseIndex.load();
    const std::uint64_t n = zavren_ring_lesen(ring, ziel.data(), grenze);
    for (std::uint64_t i = 0; i < n; ++i) {
      const float v = ziel[i];
      const auto nummer = static_cast<std::int64_t>(v);
      if (static_cast<float>(nummer) != v || nummer <= letzte) inOrdnung = false;
      const auto uebersprungen = static_cast<std::uint64_t>(nummer - letzte - 1);
      if (uebersprungen != offenerVerlust) ++falscheOrte;
      offenerVerlust = 0;
      luecken += uebersprungen;
      letzte = nummer;
    }
    angekommen += n;
    if (n == 0 && warFertig && zavren_ring_verfuegbar(ring) == 0) {
      verlusteAbholen();
      break;
    }
    // Now and then the reader falls behind, so the producer meets a full ring.
    if (lesegroesse(zufall) < 8)
      for (int i = 0; i < 20; ++i) std::this_thread::yield();
  }
  erzeuger.join();

  ASSERT_TRUE(inOrdnung) << "a frame arrived twice, out of order, or damaged";
  ASSERT_LT(erzeugt, std::uint64_t{1} << 24) << "running numbers must stay exact in a float";
  const std::uint64_t verworfen = zavren_ring_verworfen(ring);
  const std::uint64_t amEnde = erzeugt - static_cast<std::uint64_t>(letzte + 1);
  EXPECT_EQ(angekommen + verworfen, erzeugt);
  EXPECT_EQ(luecken + amEnde, verworfen) << "every missing frame is a counted drop";
  // Records only merge when all of them wait at once, which this reader,
  // never more than a few records behind, does not let happen.
  EXPECT_GT(verworfen, 0u) << "the producer never met a full ring";
  EXPECT_EQ(abgeholt, verworfen);
  EXPECT_EQ(falscheOrte, 0u) << "a loss was taken at another place than its frames are missing";
  EXPECT_EQ(offenerVerlust, amEnde) << "the drops after the last frame are the loss at the end";
  EXPECT_EQ(zavren_ring_erste_hostzeit(ring), ersteHostzeit);
  EXPECT_EQ(zavren_ring_letzte_hostzeit(ring), 1000u + kRueckrufe - 1);
}

// Calls with sample times, now and then without a buffer list or with the
// first buffer shorter than the second, on a ring small enough to fill. The
// frames past the shorter buffer are stored ahead of schreibIndex and
// published with the next call. Whatever the consumer meets, the stream it
// makes (losses filled with silence) holds at index t the frame of sample
// time t (t + 1 in both buffers; half that where only the second had it) or
// silence, and it is exactly as long as the device's count.
TEST(ZavrenRingNebenlaeufig, MitSampleZeitStehtJederFrameAnSeinerStelle) {
  RingHalter halter(256);
  ZavrenRing* ring = halter.ring;
  constexpr int kRueckrufe = 6000;
  std::atomic<bool> fertig{false};
  std::uint64_t ende = 0;

  std::thread erzeuger([&] {
    std::mt19937 zufall(4321);
    // At most 120 frames, and never two calls without a list in a row: no
    // stretch of missing time comes near a whole ring, which would restart
    // the count.
    std::uniform_int_distribution<std::uint32_t> groesse(1, 120);
    std::uniform_int_distribution<int> art(0, 9);
    int vorige = 9;
    std::uniform_int_distribution<int> wartet(0, 9);
    std::uint64_t t = 0;
    for (int r = 0; r <= kRueckrufe; ++r) {
      // The last call is a whole one: it settles what the one before held back.
      const std::uint32_t frames = r == kRueckrufe ? 1 : groesse(zufall);
      int a = r == kRueckrufe ? 9 : art(zufall);
      if (a == 0 && vorige == 0) a = 9;
      vorige = a;
      const std::uint32_t links = a == 1 ? std::uniform_int_distribution<std::uint32_t>(0, frames - 1)(zufall) : frames;
      std::vector<float> l(links), rechts(frames);
      for (std::uint32_t i = 0; i < frames; ++i) rechts[i] = static_cast<float>(t + i + 1);
      for (std::uint32_t i = 0; i < links; ++i) l[i] = rechts[i];
      PufferListe liste(std::vector<PufferListe::Puffer>{{1, std::move(l)}, {1, std::move(rechts)}});
      AudioTimeStamp zeit{};
      zeit.mSampleTime = static_cast<double>(t);
      zeit.mHostTime = 1000 + static_cast<std::uint64_t>(r);
      zeit.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
      zavren_ring_eingabe(ring, a == 0 ? nullptr : liste.liste(), &zeit);
      t += frames;
      if (wartet(zufall) < 7)
        while (zavren_ring_verfuegbar(ring) > 128) std::this_thread::yield();
    }
    ende = t;
    fertig.store(true, std::memory_order_release);
  });

  std::mt19937 zufall(77);
  std::uniform_int_distribution<std::uint64_t> lesegroesse(1, 200);
  std::vector<float> ziel(200);
  std::vector<float> strom;
  auto verlusteFuellen = [&] {
    std::uint64_t bei = 0;
    while (zavren_ring_naechster_verlust(ring, &bei) && bei <= ring->leseIndex.load())
      strom.insert(strom.end(), zavren_ring_verlust_abholen(ring), 0.0f);
  };
  for (;;) {
    const bool warFertig = fertig.load(std::memory_order_acquire);
    verlusteFuellen();
    // The count first, then the losses: one inside the count shows by then.
    std::uint64_t grenze = std::min(lesegroesse(zufall), zavren_ring_verfuegbar(ring));
    std::uint64_t bei = 0;
    if (zavren_ring_naechster_verlust(ring, &bei) && bei - ring->leseIndex.load() < grenze)
      grenze = bei - ring->leseIndex.load();
    const std::uint64_t n = zavren_ring_lesen(ring, ziel.data(), grenze);
    strom.insert(strom.end(), ziel.begin(), ziel.begin() + static_cast<std::ptrdiff_t>(n));
    if (n == 0 && warFertig && zavren_ring_verfuegbar(ring) == 0) {
      verlusteFuellen();
      break;
    }
    if (lesegroesse(zufall) < 8)
      for (int i = 0; i < 20; ++i) std::this_thread::yield();
  }
  erzeuger.join();

  ASSERT_LT(ende, std::uint64_t{1} << 24) << "sample times must stay exact in a float";
  EXPECT_EQ(strom.size(), ende) << "the stream is as long as the time the device counted";
  std::uint64_t falsch = 0, stille = 0, halbe = 0;
  for (std::size_t t = 0; t < strom.size(); ++t) {
    const float wert = static_cast<float>(t + 1);
    if (strom[t] == 0.0f)
      ++stille;
    else if (strom[t] == wert * 0.5f)
      ++halbe;
    else if (strom[t] != wert) {
      ++falsch;
    }
  }
  EXPECT_EQ(falsch, 0u) << "a frame stands at another index than its sample time";
  EXPECT_GT(halbe, 0u) << "no frame held back past a shorter buffer was published";
  EXPECT_GT(zavren_ring_verworfen(ring), 0u) << "the producer never met a full ring";
  EXPECT_GT(stille, zavren_ring_verworfen(ring)) << "calls without a list left no silence";
}

}  // namespace
}  // namespace zavren
