// Process taps, aggregate devices and input procedures as objects: created
// from their descriptions, listed with their UIDs, removed when destroyed
// (after the scenario's delay), and the call faults of a scenario.
#include <gtest/gtest.h>

#include "capture/sitzung_beschreibung.h"
#include "plattform/simulation/simuliertes_audio_system.h"
#include "plattform/simulation/ton_quelle.h"
#include "coreaudio/simulation_hilfen.h"

namespace zavren::test {
namespace {

using namespace zavren::simulation;

// Builds a simulated system with hand-driven time. Scenario time then moves only when a test calls
// zeitSetzen, so delayed removals are checked at exactly the chosen milliseconds.
std::shared_ptr<SimuliertesAudioSystem> handgesteuert(Szenario s) {
  SimuliertesAudioSystem::Optionen o;
  o.handgesteuerteZeit = true;
  return SimuliertesAudioSystem::erzeugen(std::move(s), o);
}

// Device 50 runs at 48000 Hz and the default output 51 at 44100 Hz. The tests rely on this
// difference to show that taps and aggregates take the default output's rate, not the first
// device's.
Szenario mitGeraeten() {
  Szenario s;
  s.geraete = {Geraet{50, "SimLautsprecher", 48000}, Geraet{51, "SimKopfhoerer", 44100}};
  s.standardAusgabe = 51;
  return s;
}

// The given process objects go into processes unchanged, and isPrivate is set. The first test
// reads both back from the recorded tap.
CATapDescription tapBeschreibung(const std::string& uuid, std::vector<AudioObjectID> ohne = {}) {
  CATapDescription d;
  d.processes = std::move(ohne);
  d.UUID = uuid;
  d.name = "zavren-audio Systemton";
  d.isPrivate = true;
  return d;
}

// A procedure that ignores every buffer, for tests that only need a procedure to exist.
AudioDeviceIOBlock leererBlock() {
  return [](const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*, AudioBufferList*,
            const AudioTimeStamp*) {};
}

TEST(SimulationTapTest, TapUndAggregatWerdenGelistetUndEntfernt) {
  auto sim = handgesteuert(mitGeraeten());
  AudioObjectID tap = 0;
  ASSERT_EQ(sim->AudioHardwareCreateProcessTap(tapBeschreibung("ABCD-1", {101}), &tap), 0);
  // In this scenario the first tap created gets id 1000. List reads use object 1, the system
  // object.
  EXPECT_EQ(tap, 1000u);
  EXPECT_EQ(liste(*sim, 1, kAudioHardwarePropertyTapList).second, std::vector<AudioObjectID>{tap});
  EXPECT_EQ(text(*sim, tap, kAudioTapPropertyUID).second, std::optional<std::string>("ABCD-1"));
  auto format = wert<AudioStreamBasicDescription>(*sim, tap, kAudioTapPropertyFormat).second;
  EXPECT_EQ(format.mSampleRate, 44100.0);  // the default output device's rate
  ASSERT_EQ(sim->taps().size(), 1u);
  EXPECT_EQ(sim->taps()[0].beschreibung.processes, std::vector<AudioObjectID>{101});
  EXPECT_TRUE(sim->taps()[0].beschreibung.isPrivate);

  // The sub-tap is found whatever the letter case of its UID.
  AudioObjectID geraet = 0;
  ASSERT_EQ(sim->AudioHardwareCreateAggregateDevice(aggregatBeschreibung("com.zavrenstack.zavren-audio.X", "abcd-1"),
                                                    &geraet),
            0);
  // The new aggregate is appended after the scenario's devices, keeping their order.
  EXPECT_EQ(liste(*sim, 1, kAudioHardwarePropertyDevices).second, (std::vector<AudioObjectID>{50, 51, geraet}));
  EXPECT_EQ(text(*sim, geraet, kAudioDevicePropertyDeviceUID).second,
            std::optional<std::string>("com.zavrenstack.zavren-audio.X"));
  // 44100 comes from default output 51, not from device 50's 48000.
  EXPECT_EQ(wert<double>(*sim, geraet, kAudioDevicePropertyNominalSampleRate).second, 44100.0);
  ASSERT_EQ(sim->aggregate().size(), 1u);
  // The recorded description equals a freshly built one, so the simulation keeps the description
  // as it was passed.
  EXPECT_EQ(sim->aggregate()[0].beschreibung,
            aggregatBeschreibung("com.zavrenstack.zavren-audio.X", "abcd-1"));

  EXPECT_EQ(sim->AudioHardwareDestroyAggregateDevice(geraet), 0);
  EXPECT_EQ(sim->AudioHardwareDestroyProcessTap(tap), 0);
  // No removal delay is set in this scenario, so destroyed objects leave the lists at once.
  EXPECT_EQ(liste(*sim, 1, kAudioHardwarePropertyDevices).second, (std::vector<AudioObjectID>{50, 51}));
  EXPECT_TRUE(liste(*sim, 1, kAudioHardwarePropertyTapList).second.empty());
  // A second destroy, or any read of the destroyed tap, reports a bad object.
  EXPECT_EQ(sim->AudioHardwareDestroyProcessTap(tap), kAudioHardwareBadObjectError);
  EXPECT_EQ(text(*sim, tap, kAudioTapPropertyUID).first, kAudioHardwareBadObjectError);
}

TEST(SimulationTapTest, BeschreibungenWerdenGeprueft) {
  Szenario s = mitGeraeten();
  s.geraete.push_back(Geraet{52, "com.zavrenstack.zavren-audio.alt", 48000});
  s.taps = {VorhandenerTap{60, "FREMD"}};
  auto sim = handgesteuert(s);
  AudioObjectID tap = 0;
  ASSERT_EQ(sim->AudioHardwareCreateProcessTap(tapBeschreibung("T1"), &tap), 0);
  AudioObjectID zweiter = 0;
  // UIDs clash regardless of letter case: "t1" is refused because "T1" exists.
  EXPECT_EQ(sim->AudioHardwareCreateProcessTap(tapBeschreibung("t1"), &zweiter), kAudioHardwareIllegalOperationError);

  AudioObjectID geraet = 0;
  // An empty UID and a sub-tap UID that matches no tap are parameter errors. A UID already held by
  // scenario device 52 is an illegal operation.
  EXPECT_EQ(sim->AudioHardwareCreateAggregateDevice(aggregatBeschreibung("", "T1"), &geraet), kAudio_ParamError);
  EXPECT_EQ(sim->AudioHardwareCreateAggregateDevice(aggregatBeschreibung("neu", "GIBTSNICHT"), &geraet),
            kAudio_ParamError);
  EXPECT_EQ(sim->AudioHardwareCreateAggregateDevice(aggregatBeschreibung("com.zavrenstack.zavren-audio.alt", "T1"),
                                                    &geraet),
            kAudioHardwareIllegalOperationError);
  // None of the failed creations wrote an id.
  EXPECT_EQ(geraet, 0u);
  // Another program's objects are not the caller's to destroy.
  EXPECT_EQ(sim->AudioHardwareDestroyAggregateDevice(52), kAudioHardwareIllegalOperationError);
  EXPECT_EQ(sim->AudioHardwareDestroyProcessTap(60), kAudioHardwareIllegalOperationError);
  // An id that names no object at all gives a bad-object error rather than an illegal operation.
  EXPECT_EQ(sim->AudioHardwareDestroyAggregateDevice(4711), kAudioHardwareBadObjectError);
  AudioDeviceIOProcID proc = nullptr;
  // An unknown device gives a bad-device error. A procedure with a queue on plain device 50 is
  // refused as unsupported; the successful creation later uses an aggregate and no queue.
  EXPECT_EQ(sim->AudioDeviceCreateIOProcIDWithBlock(&proc, 4711, nullptr, leererBlock()), kAudioHardwareBadDeviceError);
  EXPECT_EQ(sim->AudioDeviceCreateIOProcIDWithBlock(&proc, 50, dispatch::queue_create("test.sim.io"), leererBlock()),
            kAudioHardwareUnsupportedOperationError);
  EXPECT_EQ(proc, nullptr);
}

// Destroyed at time 1000 with delays of 300 and 500 ms, the tap stays listed until 1300 and the
// device until 1500.
TEST(SimulationTapTest, VerzoegertesEntfernen) {
  Szenario s = mitGeraeten();
  s.abbau.tapVerzoegerungMs = 300;
  s.abbau.geraetVerzoegerungMs = 500;
  auto sim = handgesteuert(s);
  sim->zeitSetzen(1000);
  AudioObjectID tap = 0, geraet = 0;
  ASSERT_EQ(sim->AudioHardwareCreateProcessTap(tapBeschreibung("T"), &tap), 0);
  ASSERT_EQ(sim->AudioHardwareCreateAggregateDevice(aggregatBeschreibung("A", "T"), &geraet), 0);
  AudioDeviceIOProcID proc = nullptr;
  ASSERT_EQ(sim->AudioDeviceCreateIOProcIDWithBlock(&proc, geraet, nullptr, leererBlock()), 0);
  EXPECT_EQ(sim->ioProcAnzahl(), 1u);

  ASSERT_EQ(sim->AudioHardwareDestroyAggregateDevice(geraet), 0);
  ASSERT_EQ(sim->AudioHardwareDestroyProcessTap(tap), 0);
  // Destroying the aggregate also drops its procedure from the count.
  EXPECT_EQ(sim->ioProcAnzahl(), 0u);  // procedures go with their device
  // The destroyed device is refused at once, although it stays listed until its delay ends.
  EXPECT_EQ(sim->AudioHardwareDestroyAggregateDevice(geraet), kAudioHardwareBadObjectError);
  // Still listed and readable, as on a platform that removes objects a little later.
  sim->zeitSetzen(1299);
  EXPECT_EQ(liste(*sim, 1, kAudioHardwarePropertyTapList).second, std::vector<AudioObjectID>{tap});
  EXPECT_EQ(text(*sim, geraet, kAudioDevicePropertyDeviceUID).second, std::optional<std::string>("A"));
  // The tap's record survives its destruction and only carries the zerstoert mark.
  EXPECT_TRUE(sim->taps().at(0).zerstoert);
  sim->zeitSetzen(1300);
  EXPECT_TRUE(liste(*sim, 1, kAudioHardwarePropertyTapList).second.empty());
  // At 1300 the tap is gone, but the aggregate still counts, beside 50 and 51, until 1500.
  EXPECT_EQ(liste(*sim, 1, kAudioHardwarePropertyDevices).second.size(), 3u);
  sim->zeitSetzen(1500);
  EXPECT_EQ(liste(*sim, 1, kAudioHardwarePropertyDevices).second, (std::vector<AudioObjectID>{50, 51}));
}

// Each entry names one call. anzahl limits a fault to that many calls and nummer picks a single
// call. ohneID makes the create report success without writing an id.
TEST(SimulationTapTest, AufruffehlerJederArt) {
  Szenario s = mitGeraeten();
  Aufruffehler ersterTap;  // the first call only
  ersterTap.aufruf = Aufruf::AudioHardwareCreateProcessTap;
  ersterTap.status = kAudioDevicePermissionsError;
  ersterTap.anzahl = 1;
  Aufruffehler dritterTap;  // the third call only
  dritterTap.aufruf = Aufruf::AudioHardwareCreateProcessTap;
  dritterTap.status = kAudioHardwareUnspecifiedError;
  dritterTap.nummer = 3;
  Aufruffehler ohneGeraet;
  ohneGeraet.aufruf = Aufruf::AudioHardwareCreateAggregateDevice;
  ohneGeraet.ohneID = true;
  ohneGeraet.anzahl = 1;
  Aufruffehler stopp;
  stopp.aufruf = Aufruf::AudioDeviceStop;
  stopp.status = kAudioHardwareNotRunningError;
  Aufruffehler zerstoeren;
  zerstoeren.aufruf = Aufruf::AudioHardwareDestroyAggregateDevice;
  zerstoeren.status = kAudioHardwareIllegalOperationError;
  zerstoeren.anzahl = 1;
  s.aufruffehler = {ersterTap, dritterTap, ohneGeraet, stopp, zerstoeren};
  auto sim = handgesteuert(s);

  AudioObjectID tap = 0;
  EXPECT_EQ(sim->AudioHardwareCreateProcessTap(tapBeschreibung("T1"), &tap), kAudioDevicePermissionsError);
  EXPECT_EQ(tap, 0u);
  // The first create failed and registered nothing, so "T1" is free for the second call.
  EXPECT_EQ(sim->AudioHardwareCreateProcessTap(tapBeschreibung("T1"), &tap), 0);
  AudioObjectID tap3 = 0;
  EXPECT_EQ(sim->AudioHardwareCreateProcessTap(tapBeschreibung("T3"), &tap3), kAudioHardwareUnspecifiedError);
  EXPECT_EQ(sim->AudioHardwareCreateProcessTap(tapBeschreibung("T4"), &tap3), 0);
  // The count includes the two failed calls: call 1 and call 3 fail, calls 2 and 4 succeed.
  EXPECT_EQ(sim->aufrufe(Aufruf::AudioHardwareCreateProcessTap), 4u);

  AudioObjectID geraet = 0;
  EXPECT_EQ(sim->AudioHardwareCreateAggregateDevice(aggregatBeschreibung("A1", "T1"), &geraet), 0);
  EXPECT_EQ(geraet, 0u);  // success without an id
  // The create that succeeded without an id left only the two scenario devices listed. The same
  // UID "A1" is then accepted again.
  EXPECT_EQ(liste(*sim, 1, kAudioHardwarePropertyDevices).second.size(), 2u);
  ASSERT_EQ(sim->AudioHardwareCreateAggregateDevice(aggregatBeschreibung("A1", "T1"), &geraet), 0);
  ASSERT_NE(geraet, 0u);

  // A stop that fails leaves the procedure running; destroying it still stops it.
  AudioDeviceIOProcID proc = nullptr;
  ASSERT_EQ(sim->AudioDeviceCreateIOProcIDWithBlock(&proc, geraet, nullptr, leererBlock()), 0);
  ASSERT_EQ(sim->AudioDeviceStart(geraet, proc), 0);
  EXPECT_EQ(sim->AudioDeviceStop(geraet, proc), kAudioHardwareNotRunningError);
  EXPECT_EQ(sim->laufendeIOProcs(), 1u);
  EXPECT_EQ(sim->AudioDeviceDestroyIOProcID(geraet, proc), 0);
  EXPECT_EQ(sim->laufendeIOProcs(), 0u);
  // A destroyed procedure cannot be started again.
  EXPECT_EQ(sim->AudioDeviceStart(geraet, proc), kAudioHardwareIllegalOperationError);

  // A destroy that fails leaves the device listed: a leftover.
  EXPECT_EQ(sim->AudioHardwareDestroyAggregateDevice(geraet), kAudioHardwareIllegalOperationError);
  EXPECT_EQ(liste(*sim, 1, kAudioHardwarePropertyDevices).second.size(), 3u);
  // The destroy fault had anzahl 1, so the second attempt goes through.
  EXPECT_EQ(sim->AudioHardwareDestroyAggregateDevice(geraet), 0);
}

TEST(SimulationTapTest, TapFormatAusDemSzenario) {
  Szenario s = mitGeraeten();
  s.tapFormat.bits = 16;
  s.tapFormat.gleitkomma = false;
  // Zero channels and 22050 Hz are passed through as the scenario gives them. The tap's rate then
  // differs from the output device's 44100.
  s.tapFormat.kanaele = 0;
  s.tapFormat.rate = 22050;
  auto sim = handgesteuert(s);
  AudioObjectID tap = 0;
  ASSERT_EQ(sim->AudioHardwareCreateProcessTap(tapBeschreibung("T"), &tap), 0);
  auto f = wert<AudioStreamBasicDescription>(*sim, tap, kAudioTapPropertyFormat).second;
  EXPECT_EQ(f.mBitsPerChannel, 16u);
  EXPECT_EQ(f.mFormatFlags, 12u);  // signed integer, packed
  EXPECT_EQ(f.mChannelsPerFrame, 0u);
  EXPECT_EQ(f.mSampleRate, 22050.0);
  // The aggregate device still runs at the output device's rate.
  AudioObjectID geraet = 0;
  ASSERT_EQ(sim->AudioHardwareCreateAggregateDevice(aggregatBeschreibung("A", "T"), &geraet), 0);
  EXPECT_EQ(wert<double>(*sim, geraet, kAudioDevicePropertyNominalSampleRate).second, 44100.0);
}

// ---- audio sources ----------------------------------------------------------------------------

std::vector<float> rendern(const Ton& ton, double t0, double rate, std::uint32_t n) {
  // tonAddieren adds into the buffer, so starting from zeros yields the source alone.
  std::vector<float> puffer(n, 0.0f);
  tonAddieren(ton, t0, rate, n, puffer.data());
  return puffer;
}

TEST(SimulationTapTest, QuellenFolgenDerAbsolutenZeit) {
  // Two halves rendered apart equal the whole, also hours into a run.
  const Sinus sinus{1000, 0.5};
  // Three hours plus 0.123 s. The second half starts 480 / 48000 = 0.01 s later. Within 1e-4 the
  // halves must match the whole, so the phase follows absolute time rather than the buffer start.
  const double t0 = 3 * 3600.0 + 0.123;
  auto ganz = rendern(sinus, t0, 48000, 960);
  auto erste = rendern(sinus, t0, 48000, 480);
  auto zweite = rendern(sinus, t0 + 480 / 48000.0, 48000, 480);
  for (std::size_t i = 0; i < 480; ++i) {
    EXPECT_NEAR(ganz[i], erste[i], 1e-4);
    EXPECT_NEAR(ganz[480 + i], zweite[i], 1e-4);
  }
  // goertzel is expected to report the sine's amplitude of 0.5 at 1000 Hz.
  EXPECT_NEAR(goertzel(ganz, 1000, 48000), 0.5, 0.01);

  // A recording at 24000 Hz plays at the device's 48000 Hz with its pitch,
  // from its start time on, and is silent after its end.
  Aufnahme a;
  // 2400 samples at 24000 Hz last 100 ms. Starting at 1000 ms, the recording sounds from 1.0 s to
  // 1.1 s. Each 4800-sample window at 48000 Hz also covers 0.1 s.
  auto samples = std::make_shared<std::vector<float>>(2400);
  for (std::size_t i = 0; i < samples->size(); ++i) (*samples)[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1500 * i / 24000.0));
  a.samples = samples;
  a.rate = 24000;
  a.beginnMs = 1000;
  // The window from 0.9 s to 1.0 s ends where the recording begins, so it must be exactly silent.
  auto davor = rendern(a, 0.9, 48000, 4800);
  EXPECT_EQ(goertzel(davor, 1500, 48000), 0.0);
  auto mitten = rendern(a, 1.0, 48000, 4800);
  EXPECT_NEAR(goertzel(mitten, 1500, 48000), 0.5, 0.02);
  // The window from 1.1 s to 1.2 s starts at the recording's end, so it is silent again.
  auto danach = rendern(a, 1.1, 48000, 4800);
  EXPECT_EQ(goertzel(danach, 1500, 48000), 0.0);
  // With schleife set, the recording repeats, so the same window after its end hears the tone
  // again, with a looser tolerance.
  a.schleife = true;
  auto wieder = rendern(a, 1.1, 48000, 4800);
  EXPECT_NEAR(goertzel(wieder, 1500, 48000), 0.5, 0.05);
}

}  // namespace
}  // namespace zavren::test
