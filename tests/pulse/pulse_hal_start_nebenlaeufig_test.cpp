// Starting and stopping an input procedure while something plays, on a
// private server: the recordings a start opens must all be closed again by
// the stop, also when the stop comes before the server has set them up, and
// two threads starting the same procedure at once must not leave a second
// set of recordings behind (or free one whose buffers the mix still reads,
// which AddressSanitizer and ThreadSanitizer see).
#ifdef ZAVREN_MIT_PULSE
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "capture/sitzung_beschreibung.h"
#include "plattform/pulse/pulse_plattform.h"
#include "coreaudio/simulation_hilfen.h"
#include "hilfen/klangserver.h"
#include "hilfen/ton_datei.h"

namespace zavren::pulse {
namespace {

using namespace std::chrono_literals;
using test::Klangserver;

// Polls `bedingung` until it holds or a generous deadline passes.
bool gelistet(AudioHAL& hal, AudioObjectPropertySelector liste, AudioObjectID id) {
  const auto ids = test::liste(hal, kAudioObjectSystemObject, liste).second;
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

template <class F>
bool startWarteBis(F&& bedingung, std::chrono::seconds frist = 20s) {
  const auto bis = std::chrono::steady_clock::now() + frist;
  while (!bedingung()) {
    if (std::chrono::steady_clock::now() > bis) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class PulseStart : public ::testing::TestWithParam<Klangserver::Art> {
 protected:
  void SetUp() override {
    if (auto fehlt = Klangserver::fehlt(GetParam())) GTEST_SKIP() << *fehlt;
    std::string grund;
    server_ = Klangserver::starten(GetParam(), &grund);
    ASSERT_TRUE(server_) << grund;
    const std::string wav = server_->datei("ton.wav");
    ASSERT_TRUE(test::tonSchreiben(wav, {.frequenz = 440, .amplitude = 0.3, .sekunden = 60}));
    spieler_ = server_->paplay(wav);
    hal_ = halFuer(server_->umgebung());
    ASSERT_TRUE(hal_);
    // The player must be on the server, or a start opens no recording.
    ASSERT_TRUE(startWarteBis([&] { return zeilen("sink-inputs") > 0; }));

    CATapDescription tap;
    tap.UUID = "5A7E0000-0000-4000-8000-0000000057A7";
    ASSERT_EQ(hal_->AudioHardwareCreateProcessTap(tap, &tap_), 0);
    ASSERT_EQ(hal_->AudioHardwareCreateAggregateDevice(
                  aggregatBeschreibung("com.zavrenstack.zavren-audio.start", tap.UUID), &geraet_),
              0);
    ASSERT_EQ(hal_->AudioDeviceCreateIOProcIDWithBlock(
                  &proc_, geraet_, nullptr,
                  [this](const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*, AudioBufferList*,
                         const AudioTimeStamp*) { runden_.fetch_add(1, std::memory_order_relaxed); }),
              0);
  }

  // Lines of `pactl list short <was>`: the server's own count.
  int zeilen(const std::string& was) const {
    const auto lauf = server_->pactl({"list", "short", was});
    return static_cast<int>(std::count(lauf.ausgabe.begin(), lauf.ausgabe.end(), '\n'));
  }

  // Destroys the session and expects the server and the lists to let go of
  // everything it opened.
  void abbauenUndLeerErwarten() {
    EXPECT_EQ(hal_->AudioDeviceDestroyIOProcID(geraet_, proc_), 0);
    EXPECT_EQ(hal_->AudioHardwareDestroyAggregateDevice(geraet_), 0);
    EXPECT_EQ(hal_->AudioHardwareDestroyProcessTap(tap_), 0);
    EXPECT_TRUE(startWarteBis([&] { return zeilen("source-outputs") == 0; }))
        << server_->pactl({"list", "short", "source-outputs"}).ausgabe;
    EXPECT_TRUE(startWarteBis([&] {
      return !gelistet(*hal_, kAudioHardwarePropertyTapList, tap_) &&
             !gelistet(*hal_, kAudioHardwarePropertyDevices, geraet_);
    })) << "the destroyed tap or device stays listed";
  }

  std::unique_ptr<Klangserver> server_;
  std::unique_ptr<test::Prozess> spieler_;
  std::shared_ptr<AudioHAL> hal_;
  AudioObjectID tap_ = 0, geraet_ = 0;
  AudioDeviceIOProcID proc_ = nullptr;
  std::atomic<std::uint64_t> runden_{0};
};

// A stop that comes while the server is still creating the recording.
TEST_P(PulseStart, StoppGleichNachDemStartSchliesstJedeAufnahme) {
  if (!server_) return;
  for (int lauf = 0; lauf < 10; ++lauf) {
    ASSERT_EQ(hal_->AudioDeviceStart(geraet_, proc_), 0) << lauf;
    ASSERT_EQ(hal_->AudioDeviceStop(geraet_, proc_), 0) << lauf;
  }
  // Stopped: nothing of the tool records any more, before anything is destroyed.
  EXPECT_TRUE(startWarteBis([&] { return zeilen("source-outputs") == 0; }))
      << server_->pactl({"list", "short", "source-outputs"}).ausgabe;
  abbauenUndLeerErwarten();
}

// Two threads start the same procedure at once, again and again: one
// recording runs, and the stop closes it.
TEST_P(PulseStart, ZweiGleichzeitigeStartsOeffnenEineAufnahme) {
  if (!server_) return;
  for (int lauf = 0; lauf < 8; ++lauf) {
    std::atomic<int> bereit{0};
    OSStatus a = -1, b = -1;
    auto starten = [&](OSStatus& status) {
      bereit.fetch_add(1);
      while (bereit.load() < 2) std::this_thread::yield();
      status = hal_->AudioDeviceStart(geraet_, proc_);
    };
    std::thread eins(starten, std::ref(a));
    std::thread zwei(starten, std::ref(b));
    eins.join();
    zwei.join();
    EXPECT_EQ(a, 0) << lauf;
    EXPECT_EQ(b, 0) << lauf;
    // The procedure runs (the pace comes from the data or real time).
    const std::uint64_t vorher = runden_.load();
    EXPECT_TRUE(startWarteBis([&] { return runden_.load() > vorher; })) << lauf;
    // At most one recording: the sink's monitor (nothing is excluded).
    EXPECT_LE(zeilen("source-outputs"), 1) << lauf << "\n"
                                           << server_->pactl({"list", "short", "source-outputs"}).ausgabe;
    ASSERT_EQ(hal_->AudioDeviceStop(geraet_, proc_), 0) << lauf;
    EXPECT_TRUE(startWarteBis([&] { return zeilen("source-outputs") == 0; }))
        << lauf << "\n"
        << server_->pactl({"list", "short", "source-outputs"}).ausgabe;
  }
  abbauenUndLeerErwarten();
}

INSTANTIATE_TEST_SUITE_P(Server, PulseStart,
                         ::testing::Values(Klangserver::Art::pulseaudio, Klangserver::Art::pipewire),
                         [](const auto& info) { return std::string(Klangserver::name(info.param)); });

}  // namespace
}  // namespace zavren::pulse
#endif
