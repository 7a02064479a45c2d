// A per-stream recording whose stream cannot be named (the server refuses
// pa_stream_set_monitor_stream) is not made: connected without it, it would
// record the server's default source, a microphone. On a private PulseAudio
// server, with the refusal put in through the backend's seam.
#ifdef ZAVREN_MIT_PULSE
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "capture/sitzung_beschreibung.h"
#include "coreaudio/simulation_hilfen.h"
#include "hilfen/klangserver.h"
#include "hilfen/ton_datei.h"
#include "plattform/pulse/pulse_aufnahme.h"
#include "plattform/pulse/pulse_plattform.h"

namespace zavren::pulse {
namespace {

using namespace std::chrono_literals;
using test::Klangserver;

std::atomic<int> verweigert{0};

int verweigern(pa_stream*, std::uint32_t) {
  ++verweigert;
  return -PA_ERR_NOTSUPPORTED;
}

// Puts the refusing seam in place for one test and the platform's back.
class MonitorStromVerweigert : public ::testing::Test {
 protected:
  void SetUp() override {
    verweigert = 0;
    PulseAufnahme::monitorStromSetzen = &verweigern;
  }
  void TearDown() override { PulseAufnahme::monitorStromSetzen = &pa_stream_set_monitor_stream; }
};

// The server's index of a source, or "" when it has none of that name.
std::string quellenIndex(const Klangserver& server, const std::string& name) {
  std::istringstream zeilen(server.pactl({"list", "short", "sources"}).ausgabe);
  std::string zeile;
  while (std::getline(zeilen, zeile)) {
    std::istringstream felder(zeile);
    std::string index, quelle;
    if (felder >> index >> quelle && quelle == name) return index;
  }
  return "";
}

// The recordings the server lists on a source (`pactl list short
// source-outputs`: index, source index, ...).
std::string aufnahmenAuf(const Klangserver& server, const std::string& quelle) {
  std::istringstream zeilen(server.pactl({"list", "short", "source-outputs"}).ausgabe);
  std::string zeile, aus;
  while (std::getline(zeilen, zeile)) {
    std::istringstream felder(zeile);
    std::string index, q;
    if (felder >> index >> q && q == quelle) aus += zeile + "\n";
  }
  return aus;
}

TEST_F(MonitorStromVerweigert, NimmtNieDasMikrofonAuf) {
  if (auto fehlt = Klangserver::fehlt(Klangserver::Art::pulseaudio)) GTEST_SKIP() << *fehlt;
  std::string grund;
  auto server = Klangserver::starten(Klangserver::Art::pulseaudio, &grund);
  ASSERT_TRUE(server) << grund;
  const std::string mikrofon = quellenIndex(*server, Klangserver::kMikrofon);
  ASSERT_FALSE(mikrofon.empty()) << server->pactl({"list", "short", "sources"}).ausgabe;
  const std::string wav = server->datei("ton.wav");
  ASSERT_TRUE(test::tonSchreiben(wav, {.frequenz = 1000, .amplitude = 0.5, .sekunden = 20}));
  // One player to leave out and one to record: the tap records the
  // included one by itself.
  auto eingeschlossen = server->paplay(wav);
  auto ausgeschlossen = server->paplay(wav);
  std::shared_ptr<AudioHAL> hal = halFuer(server->umgebung());
  ASSERT_TRUE(hal);
  AudioObjectID fremd = kAudioObjectUnknown;
  ASSERT_TRUE(test::warteBis([&] {
    fremd = test::objektVonPID(*hal, ausgeschlossen->pid()).second;
    return fremd != kAudioObjectUnknown && test::wert<std::uint32_t>(*hal, fremd, kAudioProcessPropertyIsRunningOutput).second;
  })) << server->pactl({"list", "sink-inputs"}).ausgabe;

  CATapDescription tap;
  tap.UUID = "5A7E0000-0000-4000-8000-00000000B0B0";
  tap.processes = {fremd};
  AudioObjectID tapID = 0, geraet = 0;
  ASSERT_EQ(hal->AudioHardwareCreateProcessTap(tap, &tapID), 0);
  ASSERT_EQ(hal->AudioHardwareCreateAggregateDevice(aggregatBeschreibung("com.zavrenstack.zavren-audio.test", tap.UUID),
                                                    &geraet),
            0);
  AudioDeviceIOProcID proc = nullptr;
  ASSERT_EQ(hal->AudioDeviceCreateIOProcIDWithBlock(&proc, geraet, nullptr,
                                                    [](const AudioTimeStamp*, const AudioBufferList*,
                                                       const AudioTimeStamp*, AudioBufferList*,
                                                       const AudioTimeStamp*) {}),
            0);
  ASSERT_EQ(hal->AudioDeviceStart(geraet, proc), 0);

  // Looked at until a second after the backend first asked for the stream:
  // a recording of the microphone would be listed by then.
  std::string aufMikrofon;
  std::optional<std::chrono::steady_clock::time_point> gefragt;
  test::warteBis([&] {
    aufMikrofon += aufnahmenAuf(*server, mikrofon);
    if (!gefragt && verweigert.load() > 0) gefragt = std::chrono::steady_clock::now();
    return !aufMikrofon.empty() || (gefragt && std::chrono::steady_clock::now() - *gefragt > 1s);
  });
  EXPECT_GT(verweigert.load(), 0) << "the tap never asked to record the included stream by itself";
  EXPECT_EQ(aufMikrofon, "") << "recordings of the microphone (source " << mikrofon << ")";

  EXPECT_EQ(hal->AudioDeviceStop(geraet, proc), 0);
  EXPECT_EQ(hal->AudioDeviceDestroyIOProcID(geraet, proc), 0);
  EXPECT_EQ(hal->AudioHardwareDestroyAggregateDevice(geraet), 0);
  EXPECT_EQ(hal->AudioHardwareDestroyProcessTap(tapID), 0);
  hal.reset();
}

}  // namespace
}  // namespace zavren::pulse
#endif
