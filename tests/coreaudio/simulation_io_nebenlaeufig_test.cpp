// Input procedures of the simulated audio system on their own threads: what
// they deliver (the mix of the included playing processes, in the tap's
// format, with host times on the monotonic clock), that no call follows a
// stop, and that the whole system stays sound while many threads use it.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/sitzung_beschreibung.h"
#include "plattform/simulation/simuliertes_audio_system.h"
#include "coreaudio/simulation_hilfen.h"
#include "hilfen/prozess.h"

namespace zavren::test {
namespace {

using namespace zavren::simulation;

std::uint64_t monotonJetzt() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

AudioProzessObjekt spieler(AudioObjectID objekt, pid_t pid, double frequenz, bool ausgabe = true) {
  AudioProzessObjekt p;
  p.objekt = objekt;
  p.pid = pid;
  p.ausgabe = ausgabe;
  p.toene.push_back(Sinus{frequenz, 0.3});
  return p;
}

// 1000 Hz plays, 3000 Hz plays but is excluded by the tap, 2000 Hz is silent.
Szenario dreiQuellen() {
  Szenario s;
  s.geraete = {Geraet{50, "SimLautsprecher", 48000}};
  s.prozesse = {spieler(101, 700, 1000), spieler(102, 710, 3000), spieler(103, 720, 2000, false)};
  return s;
}

// What one input procedure delivered: the first channel as floats (or
// 16-bit integers scaled to -1..1), the buffers' layout and time stamps.
struct Sammler {
  std::mutex mutex;
  std::vector<float> samples;
  std::vector<std::uint64_t> hostzeiten;  // host time of each buffer's first sample
  std::vector<std::uint32_t> flags;
  std::uint32_t puffer = 0, kanaele = 0, bytes = 0;
  bool int16 = false;
  std::atomic<int> aufrufe{0};

  std::size_t anzahl() {
    std::lock_guard sperre(mutex);
    return samples.size();
  }
};

AudioDeviceIOBlock sammelnderBlock(const std::shared_ptr<Sammler>& s) {
  return [s](const AudioTimeStamp*, const AudioBufferList* eingabe, const AudioTimeStamp* zeit, AudioBufferList*,
             const AudioTimeStamp*) {
    std::lock_guard sperre(s->mutex);
    s->puffer = eingabe->mNumberBuffers;
    if (eingabe->mNumberBuffers > 0) {
      const AudioBuffer& b = eingabe->mBuffers[0];
      s->kanaele = b.mNumberChannels;
      s->bytes = b.mDataByteSize;
      const std::uint32_t breite = s->int16 ? 2 : 4;
      const std::uint32_t frames = b.mNumberChannels ? b.mDataByteSize / (b.mNumberChannels * breite) : 0;
      for (std::uint32_t i = 0; i < frames; ++i) {
        if (s->int16) {
          s->samples.push_back(static_cast<const std::int16_t*>(b.mData)[i * b.mNumberChannels] / 32767.0f);
        } else {
          s->samples.push_back(static_cast<const float*>(b.mData)[i * b.mNumberChannels]);
        }
      }
    }
    s->hostzeiten.push_back(zeit->mHostTime);
    s->flags.push_back(zeit->mFlags);
    ++s->aufrufe;
  };
}

// A tap (excluding `ohne`, mono if so asked), its aggregate device and a
// started procedure.
struct Sitzung {
  AudioObjectID tap = 0, geraet = 0;
  AudioDeviceIOProcID proc = nullptr;
};

Sitzung aufbauen(SimuliertesAudioSystem& sim, const std::string& name, std::vector<AudioObjectID> ohne,
                 AudioDeviceIOBlock block, bool mono = false) {
  Sitzung s;
  CATapDescription d;
  d.processes = std::move(ohne);
  d.mono = mono;
  d.UUID = "TAP-" + name;
  EXPECT_EQ(sim.AudioHardwareCreateProcessTap(d, &s.tap), 0);
  EXPECT_EQ(sim.AudioHardwareCreateAggregateDevice(aggregatBeschreibung("com.zavrenstack.zavren-audio." + name, d.UUID),
                                                   &s.geraet),
            0);
  EXPECT_EQ(sim.AudioDeviceCreateIOProcIDWithBlock(&s.proc, s.geraet, nullptr, std::move(block)), 0);
  EXPECT_EQ(sim.AudioDeviceStart(s.geraet, s.proc), 0);
  return s;
}

void abbauen(SimuliertesAudioSystem& sim, const Sitzung& s) {
  EXPECT_EQ(sim.AudioDeviceStop(s.geraet, s.proc), 0);
  EXPECT_EQ(sim.AudioDeviceDestroyIOProcID(s.geraet, s.proc), 0);
  EXPECT_EQ(sim.AudioHardwareDestroyAggregateDevice(s.geraet), 0);
  EXPECT_EQ(sim.AudioHardwareDestroyProcessTap(s.tap), 0);
}

TEST(SimulationIONebenlaeufigTest, MischungUndHostzeit) {
  auto sim = SimuliertesAudioSystem::erzeugen(dreiQuellen());
  auto sammler = std::make_shared<Sammler>();
  const std::uint64_t vorher = monotonJetzt();
  Sitzung sitzung = aufbauen(*sim, "mix", {102}, sammelnderBlock(sammler));
  ASSERT_TRUE(warteBis([&] { return sammler->anzahl() >= 4800; }));
  abbauen(*sim, sitzung);
  const std::uint64_t nachher = monotonJetzt();

  std::lock_guard sperre(sammler->mutex);
  EXPECT_EQ(sammler->puffer, 1u);
  EXPECT_EQ(sammler->kanaele, 2u);
  EXPECT_EQ(sammler->bytes, 512u * 8u);
  std::vector<float> analyse(sammler->samples.begin(), sammler->samples.begin() + 4800);
  EXPECT_NEAR(goertzel(analyse, 1000, 48000), 0.3, 0.01);
  EXPECT_LT(goertzel(analyse, 3000, 48000), 0.001);  // excluded by the tap
  EXPECT_LT(goertzel(analyse, 2000, 48000), 0.001);  // not playing

  // Host times are 24 MHz ticks of the monotonic clock: converted, they lie
  // within the run and one buffer of 512 frames apart.
  for (std::size_t i = 0; i < sammler->hostzeiten.size(); ++i) {
    EXPECT_EQ(sammler->flags[i] & kAudioTimeStampHostTimeValid, static_cast<std::uint32_t>(kAudioTimeStampHostTimeValid));
    const std::uint64_t ns = sim->AudioConvertHostTimeToNanos(sammler->hostzeiten[i]);
    EXPECT_GE(ns + 50, vorher);
    EXPECT_LE(ns, nachher);
    if (i > 0) {
      const double abstand = static_cast<double>(ns - sim->AudioConvertHostTimeToNanos(sammler->hostzeiten[i - 1]));
      EXPECT_NEAR(abstand, 512.0 / 48000.0 * 1e9, 100.0);
    }
  }
  const std::uint64_t a = monotonJetzt();
  const std::uint64_t ticks = sim->AudioGetCurrentHostTime();
  const std::uint64_t b = monotonJetzt();
  EXPECT_NEAR(static_cast<double>(ticks), static_cast<double>(a) * 3.0 / 125.0, static_cast<double>(b - a) + 2.0);
  EXPECT_GE(sim->AudioConvertHostTimeToNanos(ticks) + 42, a);
  EXPECT_LE(sim->AudioConvertHostTimeToNanos(ticks), b);
  EXPECT_EQ(sim->laufendeIOProcs(), 0u);
}

TEST(SimulationIONebenlaeufigTest, KeinAufrufNachStoppOderZerstoeren) {
  auto sim = SimuliertesAudioSystem::erzeugen(dreiQuellen());
  struct Zustand {
    std::atomic<bool> imBlock{false};
    std::atomic<int> aufrufe{0};
  };
  auto langsam = std::make_shared<Zustand>();
  // A slow callback widens the window in which a stop could return too early.
  auto block = [z = langsam](const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*, AudioBufferList*,
                             const AudioTimeStamp*) {
    z->imBlock = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ++z->aufrufe;
    z->imBlock = false;
  };
  CATapDescription d;
  d.UUID = "LANGSAM";
  AudioObjectID tap = 0, geraet = 0;
  AudioDeviceIOProcID proc = nullptr;
  ASSERT_EQ(sim->AudioHardwareCreateProcessTap(d, &tap), 0);
  ASSERT_EQ(sim->AudioHardwareCreateAggregateDevice(aggregatBeschreibung("L", "LANGSAM"), &geraet), 0);
  ASSERT_EQ(sim->AudioDeviceCreateIOProcIDWithBlock(&proc, geraet, nullptr, block), 0);
  ASSERT_EQ(sim->AudioDeviceStart(geraet, proc), 0);
  ASSERT_TRUE(warteBis([&] { return langsam->aufrufe >= 3; }));

  ASSERT_EQ(sim->AudioDeviceStop(geraet, proc), 0);
  EXPECT_FALSE(langsam->imBlock);
  const int nachStopp = langsam->aufrufe;
  // Let a second procedure deliver several buffers: time enough for the
  // stopped one to misbehave.
  auto zeuge = std::make_shared<Sammler>();
  Sitzung zweite = aufbauen(*sim, "zeuge", {}, sammelnderBlock(zeuge));
  ASSERT_TRUE(warteBis([&] { return zeuge->aufrufe >= 4; }));
  EXPECT_EQ(langsam->aufrufe, nachStopp);

  // Started again, then destroyed while running: the same guarantee.
  ASSERT_EQ(sim->AudioDeviceStart(geraet, proc), 0);
  ASSERT_TRUE(warteBis([&] { return langsam->aufrufe >= nachStopp + 2; }));
  ASSERT_EQ(sim->AudioDeviceDestroyIOProcID(geraet, proc), 0);
  EXPECT_FALSE(langsam->imBlock);
  const int nachZerstoeren = langsam->aufrufe;
  const int zeugeBisher = zeuge->aufrufe;
  ASSERT_TRUE(warteBis([&] { return zeuge->aufrufe >= zeugeBisher + 4; }));
  EXPECT_EQ(langsam->aufrufe, nachZerstoeren);
  abbauen(*sim, zweite);
}

TEST(SimulationIONebenlaeufigTest, VerweigerteZustimmungGibtStille) {
  Szenario s = dreiQuellen();
  s.zustimmung.audio = 1;
  s.zustimmung.bildschirm = 1;
  auto sim = SimuliertesAudioSystem::erzeugen(s);
  auto sammler = std::make_shared<Sammler>();
  Sitzung sitzung = aufbauen(*sim, "still", {}, sammelnderBlock(sammler));
  ASSERT_TRUE(warteBis([&] { return sammler->anzahl() >= 2048; }));
  abbauen(*sim, sitzung);
  std::lock_guard sperre(sammler->mutex);
  for (float v : sammler->samples) ASSERT_EQ(v, 0.0f);
}

TEST(SimulationIONebenlaeufigTest, FormatUndPufferGroesseAusDemSzenario) {
  Szenario s = dreiQuellen();
  s.tapFormat.bits = 16;
  s.tapFormat.gleitkomma = false;
  s.tapFormat.kanaele = 2;
  s.tapFormat.verschachtelt = false;
  s.io.frames = 256;
  s.io.hostzeitGueltig = false;
  auto sim = SimuliertesAudioSystem::erzeugen(s);
  auto sammler = std::make_shared<Sammler>();
  sammler->int16 = true;
  Sitzung sitzung = aufbauen(*sim, "int16", {102}, sammelnderBlock(sammler));
  ASSERT_TRUE(warteBis([&] { return sammler->anzahl() >= 4800; }));
  abbauen(*sim, sitzung);
  std::lock_guard sperre(sammler->mutex);
  EXPECT_EQ(sammler->puffer, 2u);  // one buffer per channel
  EXPECT_EQ(sammler->kanaele, 1u);
  EXPECT_EQ(sammler->bytes, 256u * 2u);
  for (auto f : sammler->flags) EXPECT_EQ(f & kAudioTimeStampHostTimeValid, 0u);
  std::vector<float> analyse(sammler->samples.begin(), sammler->samples.begin() + 4800);
  EXPECT_NEAR(goertzel(analyse, 1000, 48000), 0.3, 0.01);
}

// A mono tap delivers one channel, whatever the layout of the scenario's
// tap format: the average of the channels a stereo tap hears. A tone on one
// of n channels comes at 1/n of its level, one on every channel at its own.
TEST(SimulationIONebenlaeufigTest, MonoTapMitteltDieKanaele) {
  struct Fall {
    const char* was;
    std::uint32_t kanaele;
    bool verschachtelt;
    double einKanalPegel;  // of the tone on channel 0 only, at 0.4
  };
  const Fall faelle[] = {
      {"stereo, verschachtelt", 2, true, 0.2},
      {"stereo, ein Puffer je Kanal", 2, false, 0.2},
      {"vier Kanäle", 4, true, 0.1},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    Szenario s;
    s.geraete = {Geraet{50, "SimLautsprecher", 48000}};
    AudioProzessObjekt p = spieler(101, 700, 2000);  // every channel, at 0.3
    p.toene.push_back(Sinus{1000, 0.4, 0});
    s.prozesse = {p};
    s.tapFormat.kanaele = f.kanaele;
    s.tapFormat.verschachtelt = f.verschachtelt;
    auto sim = SimuliertesAudioSystem::erzeugen(s);
    auto sammler = std::make_shared<Sammler>();
    Sitzung sitzung = aufbauen(*sim, "mono", {}, sammelnderBlock(sammler), true);
    EXPECT_EQ(wert<AudioStreamBasicDescription>(*sim, sitzung.tap, kAudioTapPropertyFormat).second.mChannelsPerFrame,
              1u);
    ASSERT_TRUE(warteBis([&] { return sammler->anzahl() >= 4800; }));
    abbauen(*sim, sitzung);
    std::lock_guard sperre(sammler->mutex);
    EXPECT_EQ(sammler->puffer, 1u);
    EXPECT_EQ(sammler->kanaele, 1u);
    std::vector<float> analyse(sammler->samples.begin(), sammler->samples.begin() + 4800);
    EXPECT_NEAR(goertzel(analyse, 1000, 48000), f.einKanalPegel, 0.01);
    EXPECT_NEAR(goertzel(analyse, 2000, 48000), 0.3, 0.01);
  }
}

// Amplitude and phase of a sine of `frequenz` in samples dated by host time:
// (a, b) with x ≈ a·sin(ωt) + b·cos(ωt), t in seconds after `bezugNs`.
std::pair<double, double> phase(AudioHAL& hal, Sammler& s, double frequenz, std::uint64_t bezugNs) {
  std::lock_guard sperre(s.mutex);
  const double w = 2 * M_PI * frequenz;
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  const std::size_t proPuffer = s.samples.size() / s.hostzeiten.size();
  for (std::size_t p = 0; p < s.hostzeiten.size(); ++p) {
    const double t0 =
        static_cast<double>(static_cast<std::int64_t>(hal.AudioConvertHostTimeToNanos(s.hostzeiten[p]) - bezugNs)) / 1e9;
    for (std::size_t i = 0; i < proPuffer; ++i) {
      const double t = t0 + static_cast<double>(i) / 48000.0;
      const double x = s.samples[p * proPuffer + i];
      const double sn = std::sin(w * t), cs = std::cos(w * t);
      ss += sn * sn;
      cc += cs * cs;
      sc += sn * cs;
      xs += x * sn;
      xc += x * cs;
    }
  }
  const double det = ss * cc - sc * sc;
  return {(xs * cc - xc * sc) / det, (xc * ss - xs * sc) / det};
}

TEST(SimulationIONebenlaeufigTest, ZweiTapsHoerenDieselbePhase) {
  // A rebuilt tap continues the tone where the old one left it: two taps
  // started at different times agree on the tone's phase at every host time.
  auto sim = SimuliertesAudioSystem::erzeugen(dreiQuellen());
  auto erster = std::make_shared<Sammler>();
  Sitzung a = aufbauen(*sim, "a", {102}, sammelnderBlock(erster));
  ASSERT_TRUE(warteBis([&] { return erster->aufrufe >= 2; }));
  auto zweiter = std::make_shared<Sammler>();
  Sitzung b = aufbauen(*sim, "b", {102}, sammelnderBlock(zweiter));
  ASSERT_TRUE(warteBis([&] { return zweiter->aufrufe >= 8 && erster->aufrufe >= 8; }));
  abbauen(*sim, a);
  abbauen(*sim, b);
  std::uint64_t bezug;
  {
    std::lock_guard sperre(erster->mutex);
    bezug = sim->AudioConvertHostTimeToNanos(erster->hostzeiten.front());
  }
  auto [a1, b1] = phase(*sim, *erster, 1000, bezug);
  auto [a2, b2] = phase(*sim, *zweiter, 1000, bezug);
  EXPECT_NEAR(std::hypot(a1, b1), 0.3, 0.005);
  EXPECT_NEAR(a1, a2, 0.005);
  EXPECT_NEAR(b1, b2, 0.005);
}

TEST(SimulationIONebenlaeufigTest, VieleFaedenZugleich) {
  // Timeline, readers, listeners and whole sessions at once, as the main,
  // control and pump queues use the system. A thread of the test moves the
  // scenario time, so that every change happens after the listener exists.
  Szenario s;
  s.geraete = {Geraet{50, "a", 48000}, Geraet{51, "b", 44100}};
  s.prozesse = {spieler(101, 700, 440)};
  int geraeteWechsel = 0;
  for (int i = 1; i <= 41; ++i) {
    Ereignis e;
    e.ms = 5 * i;
    switch (i % 4) {
      case 0:
        e.art = Ereignis::Art::erscheint;
        e.prozess = spieler(static_cast<AudioObjectID>(200 + i), 800 + i, 500 + 10 * i);
        break;
      case 1:
        e.art = Ereignis::Art::verschwindet;
        e.objekt = static_cast<AudioObjectID>(200 + i - 1);
        break;
      case 2:
        e.art = Ereignis::Art::standardAusgabe;
        e.objekt = i % 8 == 2 ? 51 : 50;
        ++geraeteWechsel;
        break;
      default:
        e.art = i % 8 == 3 ? Ereignis::Art::ausgabeAus : Ereignis::Art::ausgabeAn;
        e.objekt = 101;
    }
    s.zeitplan.push_back(e);
  }
  SimuliertesAudioSystem::Optionen hand;
  hand.handgesteuerteZeit = true;
  auto sim = SimuliertesAudioSystem::erzeugen(s, hand);
  auto queue = dispatch::queue_create("test.simulation.viele");
  auto gemeldet = std::make_shared<std::atomic<int>>(0);
  auto listener = std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
      [gemeldet, hal = sim.get()](std::uint32_t, const AudioObjectPropertyAddress*) {
        (void)liste(*hal, 1, kAudioHardwarePropertyProcessObjectList);
        ++*gemeldet;
      });
  auto adresse = glob(kAudioHardwarePropertyDefaultOutputDevice);
  ASSERT_EQ(sim->AudioObjectAddPropertyListenerBlock(1, &adresse, queue, listener), 0);

  // The clock moves only as the others make progress: before each step both
  // readers finish a round, and before every tenth a session is built and
  // torn down, so that reads and sessions overlap the changes however the
  // threads are scheduled. Nothing spins but the readers, and only until the
  // clock is done: on a loaded machine with two cores more busy threads would
  // take the processor from the clock and the sessions.
  struct Fortschritt {
    std::mutex mutex;
    std::condition_variable wecker;
    int leserRunden = 0;
    int sitzungsRunden = 0;
    bool uhrFertig = false;
    void zaehle(int& zaehler) {
      {
        std::lock_guard sperre(mutex);
        ++zaehler;
      }
      wecker.notify_all();
    }
    bool fertig() {
      std::lock_guard sperre(mutex);
      return uhrFertig;
    }
  } fortschritt;
  std::vector<std::thread> leser;
  for (int i = 0; i < 2; ++i) {
    leser.emplace_back([&] {
      do {
        auto [status, ids] = liste(*sim, 1, kAudioHardwarePropertyProcessObjectList);
        for (auto id : ids) {
          (void)wert<std::int32_t>(*sim, id, kAudioProcessPropertyPID);
          (void)text(*sim, id, kAudioProcessPropertyBundleID);
        }
        (void)liste(*sim, 1, kAudioHardwarePropertyDevices);
        (void)sim->preflight("kTCCServiceAudioCapture");
        fortschritt.zaehle(fortschritt.leserRunden);
      } while (!fortschritt.fertig());
    });
  }
  int runden = 0;
  std::thread sitzungen([&] {
    for (; runden < 3 || !fortschritt.fertig(); ++runden) {
      auto sammler = std::make_shared<Sammler>();
      Sitzung sitzung = aufbauen(*sim, "runde" + std::to_string(runden), {}, sammelnderBlock(sammler));
      EXPECT_TRUE(warteBis([&] { return sammler->aufrufe >= 1; }));
      abbauen(*sim, sitzung);
      fortschritt.zaehle(fortschritt.sitzungsRunden);
    }
  });
  std::thread uhr([&] {
    for (int schritt = 0, ms = 0; ms <= 205; ++schritt, ms += 5) {
      std::unique_lock sperre(fortschritt.mutex);
      const int leserZiel = fortschritt.leserRunden + 2;
      const int sitzungsZiel = fortschritt.sitzungsRunden + (schritt % 10 == 0 ? 1 : 0);
      if (!fortschritt.wecker.wait_for(sperre, kFrist, [&] {
            return fortschritt.leserRunden >= leserZiel && fortschritt.sitzungsRunden >= sitzungsZiel;
          })) {
        ADD_FAILURE() << "kein Fortschritt vor " << ms << " ms";
        break;
      }
      sperre.unlock();
      sim->zeitSetzen(ms);
    }
    {
      std::lock_guard sperre(fortschritt.mutex);
      fortschritt.uhrFertig = true;
    }
  });
  uhr.join();
  for (auto& t : leser) t.join();
  sitzungen.join();
  EXPECT_GE(runden, 3);
  EXPECT_TRUE(warteBis([&] { return gemeldet->load() == geraeteWechsel; }))
      << "gemeldet " << gemeldet->load() << " von " << geraeteWechsel;
  EXPECT_EQ(sim->AudioObjectRemovePropertyListenerBlock(1, &adresse, queue, listener), 0);
  EXPECT_EQ(sim->ioProcAnzahl(), 0u);
  EXPECT_TRUE(sim->taps().empty());
  EXPECT_TRUE(sim->aggregate().empty());
  EXPECT_EQ(liste(*sim, 1, kAudioHardwarePropertyProcessObjectList).second, std::vector<AudioObjectID>{101});
  dispatch::sync(queue, [] {});
  EXPECT_EQ(gemeldet->load(), geraeteWechsel);
}

}  // namespace
}  // namespace zavren::test
