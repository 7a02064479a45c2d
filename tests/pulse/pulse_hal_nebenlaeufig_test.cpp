// The whole backend's threads at once, on a private PulseAudio server: the
// main loop's thread mirrors a player that comes and goes and feeds a
// running tap, the input procedure's thread sums it, and a third thread
// reads the process list meanwhile. Under ThreadSanitizer this covers the
// lock order and the hand-over between the three.
#ifdef ZAVREN_MIT_PULSE
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "capture/sitzung_beschreibung.h"
#include "coreaudio/simulation_hilfen.h"
#include "plattform/pulse/pulse_plattform.h"
#include "hilfen/klangserver.h"
#include "hilfen/ton_datei.h"

namespace zavren::pulse {
namespace {

using namespace std::chrono_literals;
using test::Klangserver;

TEST(PulseHAL, TapLaeuftWaehrendSpielerKommenUndListenGelesenWerden) {
  if (auto fehlt = Klangserver::fehlt(Klangserver::Art::pulseaudio)) GTEST_SKIP() << *fehlt;
  std::string grund;
  auto server = Klangserver::starten(Klangserver::Art::pulseaudio, &grund);
  ASSERT_TRUE(server) << grund;
  const std::string wav = server->datei("ton.wav");
  ASSERT_TRUE(test::tonSchreiben(wav, {.frequenz = 1000, .amplitude = 0.5, .sekunden = 5}));
  std::shared_ptr<AudioHAL> hal = halFuer(server->umgebung());
  ASSERT_TRUE(hal);

  CATapDescription tap;
  tap.UUID = "5A7E0000-0000-4000-8000-00000000CAFE";
  AudioObjectID tapID = 0, geraet = 0;
  ASSERT_EQ(hal->AudioHardwareCreateProcessTap(tap, &tapID), 0);
  const AudioAggregateDeviceDescription beschreibung =
      aggregatBeschreibung("com.zavrenstack.zavren-audio.test", tap.UUID);
  ASSERT_EQ(hal->AudioHardwareCreateAggregateDevice(beschreibung, &geraet), 0);

  // The largest absolute sample the input procedure has seen; the 1000 Hz tone at amplitude 0.5
  // should push it near 0.5, so passing 0.4 means the player reached the tap.
  std::atomic<float> spitze{0.0f};
  AudioDeviceIOProcID proc = nullptr;
  ASSERT_EQ(hal->AudioDeviceCreateIOProcIDWithBlock(
                &proc, geraet, nullptr,
                [&](const AudioTimeStamp*, const AudioBufferList* ein, const AudioTimeStamp*, AudioBufferList*,
                    const AudioTimeStamp*) {
                  // Reads buffer 0 as floats, four bytes each, so 4096 bytes give 1024 samples;
                  // the running maximum starts from the stored peak, so the peak never falls
                  // between rounds.
                  const auto* d = static_cast<const float*>(ein->mBuffers[0].mData);
                  float s = spitze.load(std::memory_order_relaxed);
                  for (std::uint32_t i = 0; i < ein->mBuffers[0].mDataByteSize / 4; ++i) s = std::max(s, std::fabs(d[i]));
                  spitze.store(s, std::memory_order_relaxed);
                }),
            0);
  ASSERT_EQ(hal->AudioDeviceStart(geraet, proc), 0);

  std::atomic<bool> fertig{false};
  // Reads the process list and each process's running-output flag on a third thread while the main
  // loop's thread adds and removes the player's process, so the two touch the same lists at once.
  std::thread leser([&] {
    while (!fertig) {
      auto [status, ids] = test::liste(*hal, kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
      EXPECT_EQ(status, 0);
      for (AudioObjectID id : ids) test::wert<std::uint32_t>(*hal, id, kAudioProcessPropertyIsRunningOutput);
      std::this_thread::sleep_for(5ms);
    }
  });
  // Two players one after the other; once the first has lifted the peak above 0.4 the wait below
  // ends at once, so the second player is torn down right after it starts, a process that comes
  // and goes quickly.
  for (int i = 0; i < 2; ++i) {
    auto spieler = server->paplay(wav);
    const auto bis = std::chrono::steady_clock::now() + 5s;
    while (spitze.load() < 0.4f && std::chrono::steady_clock::now() < bis) std::this_thread::sleep_for(10ms);
    spieler.reset();
  }
  // The reader is stopped and joined before the peak is checked and before the tap and device are
  // destroyed, so it never reads objects that are being taken down.
  fertig = true;
  leser.join();
  EXPECT_GT(spitze.load(), 0.4f) << "the player was heard";

  // Teardown runs in the reverse order of creation: stop, procedure, aggregate device, then the
  // tap it was built on.
  EXPECT_EQ(hal->AudioDeviceStop(geraet, proc), 0);
  EXPECT_EQ(hal->AudioDeviceDestroyIOProcID(geraet, proc), 0);
  EXPECT_EQ(hal->AudioHardwareDestroyAggregateDevice(geraet), 0);
  EXPECT_EQ(hal->AudioHardwareDestroyProcessTap(tapID), 0);
  // Drops the backend explicitly while `server` is still alive, so its threads end before the
  // private server stops.
  hal.reset();
}

}  // namespace
}  // namespace zavren::pulse
#endif
