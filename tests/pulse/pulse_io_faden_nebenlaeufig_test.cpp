// The input procedure against the server's event thread, as they meet in a
// running tap: one thread writes recordings and hands them on (the rounds
// then run on that thread), hangs buffers in and takes them out again,
// hands over to new groups and frees buffers once the mix allows; while it
// pauses, its tick hands the pace to the procedure's own thread. Run under
// ThreadSanitizer, this is where a missing ordering would show.
#ifdef ZAVREN_MIT_PULSE
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "plattform/pulse/pulse_io_faden.h"

namespace zavren::pulse {
namespace {

using namespace std::chrono_literals;

TEST(PulseIOFaden, MischtWaehrendStroemeKommenUndGehen) {
  constexpr double kRate = 48000;
  auto mischung = std::make_shared<PulseMischung>(2, kRate);
  std::atomic<std::uint64_t> frames{0};
  std::atomic<bool> falsch{false};
  std::atomic<std::uint64_t> letzteZeit{0};
  std::atomic<int> imBlock{0};
  std::atomic<std::uint64_t> aufrufe{0};
  PulseIOFaden proc(7, [&](const AudioTimeStamp*, const AudioBufferList* ein, const AudioTimeStamp* zeit,
                           AudioBufferList*, const AudioTimeStamp*) {
    if (imBlock.fetch_add(1) != 0) falsch = true;  // two rounds at once
    if (ein == nullptr || ein->mNumberBuffers != 1 || ein->mBuffers[0].mNumberChannels != 2) falsch = true;
    const auto* daten = static_cast<const float*>(ein->mBuffers[0].mData);
    const std::uint32_t n = ein->mBuffers[0].mDataByteSize / 8;
    // Every stream carries 0.25: a sum is a multiple of it.
    for (std::uint32_t i = 0; i < 2 * n; ++i)
      if (daten[i] < 0.0f || daten[i] > 0.25f * 4 + 1e-6f) falsch = true;
    if (zeit->mHostTime <= letzteZeit.load()) falsch = true;
    letzteZeit = zeit->mHostTime;
    frames += n;
    ++aufrufe;
    imBlock.fetch_sub(1);
  });
  ASSERT_EQ(proc.starten(mischung, kRate), 0);

  // The event thread: stream data every 20 ms, handed on; streams come and
  // go; buffers taken out are freed once allowed. From 250 to 400 ms it
  // delivers nothing and only ticks, so the procedure's thread takes over
  // and hands it back. It runs on past the stop.
  std::atomic<bool> ende{false};
  std::thread ereignisse([&] {
    std::vector<float> chunk(960 * 2, 0.25f);
    struct Raus {
      std::unique_ptr<PulseStromPuffer> puffer;
      std::uint64_t marke;
    };
    std::vector<std::unique_ptr<PulseStromPuffer>> drin;
    std::vector<Raus> raus;
    const auto anfang = std::chrono::steady_clock::now();
    std::uint64_t gruppe = 1;
    mischung->gruppeWaehlen(gruppe);
    for (int runde = 0; !ende.load(); ++runde) {
      const auto seit = std::chrono::steady_clock::now() - anfang;
      const bool pause = seit > 250ms && seit < 400ms;
      if (runde % 7 == 6) mischung->gruppeWaehlen(++gruppe);
      if (drin.size() < 3) {
        drin.push_back(std::make_unique<PulseStromPuffer>(2, 16384));
        drin.back()->gruppe = gruppe;
        drin.back()->ausrichten = runde % 2 == 0;
        if (!mischung->einhaengen(drin.back().get())) falsch = true;
      }
      if (!pause) {
        for (auto& p : drin) p->schreiben(runde % 5 == 0 ? nullptr : chunk.data(), 960);
        mischung->lieferungMelden();
      }
      if (runde % 5 == 0) mischung->eingangPruefen();
      if (runde % 4 == 3) {
        const std::uint64_t marke = mischung->aushaengen(drin.front().get());
        raus.push_back({std::move(drin.front()), marke});
        drin.erase(drin.begin());
      }
      std::erase_if(raus, [&](const Raus& r) { return mischung->freigebbar(r.marke); });
      std::this_thread::sleep_for(20ms);
    }
    for (auto& r : raus)
      if (!mischung->freigebbar(r.marke)) falsch = true;  // stopped: everything may go
    for (auto& p : drin) mischung->aushaengen(p.get());
  });
  std::this_thread::sleep_for(600ms);
  proc.stoppen();
  const std::uint64_t beimStopp = aufrufe.load();
  std::this_thread::sleep_for(100ms);
  ende = true;
  ereignisse.join();
  EXPECT_EQ(aufrufe.load(), beimStopp) << "no call after the stop returned";
  EXPECT_FALSE(proc.laeuft());
  EXPECT_FALSE(falsch.load());
  // At the pace of the data or of real time: 0.6 s, generously (under
  // ThreadSanitizer, placing a new group's recordings takes many times as
  // long, and the rounds that do it hand on less).
  EXPECT_GT(frames.load(), 0.1 * kRate);
  EXPECT_LT(frames.load(), 1.2 * kRate);
}

}  // namespace
}  // namespace zavren::pulse
#endif
