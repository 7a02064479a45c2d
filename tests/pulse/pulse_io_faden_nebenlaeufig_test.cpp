// The input procedure's thread against the server's event thread, as they
// meet in a running tap: one thread writes recordings and wakes the
// procedure, hangs buffers in and takes them out again, hands over to new
// groups and frees buffers once the mix allows; the procedure sums them at
// the pace of their data. Run under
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
  PulseIOFaden proc(7, [&](const AudioTimeStamp*, const AudioBufferList* ein, const AudioTimeStamp* zeit,
                           AudioBufferList*, const AudioTimeStamp*) {
    if (ein == nullptr || ein->mNumberBuffers != 1 || ein->mBuffers[0].mNumberChannels != 2) falsch = true;
    const auto* daten = static_cast<const float*>(ein->mBuffers[0].mData);
    const std::uint32_t n = ein->mBuffers[0].mDataByteSize / 8;
    // Every stream carries 0.25: a sum is a multiple of it.
    for (std::uint32_t i = 0; i < 2 * n; ++i)
      if (daten[i] < 0.0f || daten[i] > 0.25f * 4 + 1e-6f) falsch = true;
    if (zeit->mHostTime <= letzteZeit.load()) falsch = true;
    letzteZeit = zeit->mHostTime;
    frames += n;
  });
  ASSERT_EQ(proc.starten(mischung, kRate), 0);

  // The event thread: a clock chunk and stream data every 20 ms; streams
  // come and go; buffers taken out are freed once allowed.
  std::vector<float> chunk(960 * 2, 0.25f);
  struct Raus {
    std::unique_ptr<PulseStromPuffer> puffer;
    std::uint64_t marke;
  };
  std::vector<std::unique_ptr<PulseStromPuffer>> drin;
  std::vector<Raus> raus;
  const auto ende = std::chrono::steady_clock::now() + 600ms;
  std::uint64_t gruppe = 1;
  mischung->gruppeWaehlen(gruppe);
  for (int runde = 0; std::chrono::steady_clock::now() < ende; ++runde) {
    if (runde % 7 == 6) mischung->gruppeWaehlen(++gruppe);
    if (drin.size() < 3) {
      drin.push_back(std::make_unique<PulseStromPuffer>(2, 16384));
      drin.back()->gruppe = gruppe;
      drin.back()->ausrichten = runde % 2 == 0;
      ASSERT_TRUE(mischung->einhaengen(drin.back().get()));
    }
    for (auto& p : drin) p->schreiben(runde % 5 == 0 ? nullptr : chunk.data(), 960);
    mischung->lieferungMelden();
    if (runde % 4 == 3) {
      const std::uint64_t marke = mischung->aushaengen(drin.front().get());
      raus.push_back({std::move(drin.front()), marke});
      drin.erase(drin.begin());
    }
    std::erase_if(raus, [&](const Raus& r) { return mischung->freigebbar(r.marke); });
    std::this_thread::sleep_for(20ms);
  }
  proc.stoppen();
  EXPECT_FALSE(proc.laeuft());
  EXPECT_FALSE(falsch.load());
  // At the pace of the data or of real time: 0.6 s, generously (under
  // ThreadSanitizer, placing a new group's recordings takes many times as
  // long, and the rounds that do it hand on less).
  EXPECT_GT(frames.load(), 0.1 * kRate);
  EXPECT_LT(frames.load(), 1.2 * kRate);
  for (auto& r : raus) EXPECT_TRUE(mischung->freigebbar(r.marke)) << "stopped: everything may go";
}

}  // namespace
}  // namespace zavren::pulse
#endif
