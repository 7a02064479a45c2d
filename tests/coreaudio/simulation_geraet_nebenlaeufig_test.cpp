// What an input procedure delivers on an unusual device, on its own thread
// while the timeline changes things on another: a clock that runs off real
// time, a nominal rate that changes while it runs (and the rate listeners
// that tell so), buffer lists of unusual shape, a different sound on each
// channel; and a process table that changes while two threads look it up.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "capture/sitzung_beschreibung.h"
#include "plattform/simulation/simulations_plattform.h"
#include "plattform/simulation/simuliertes_audio_system.h"
#include "coreaudio/simulation_hilfen.h"
#include "hilfen/prozess.h"

namespace zavren::test {
namespace {

using namespace zavren::simulation;

// One call of the block as it arrived: the list's shape and the time stamp.
struct Aufruf {
  bool mitListe = false;
  std::uint32_t puffer = 0;
  std::vector<std::uint32_t> kanaele, bytes;
  std::vector<bool> mitDaten;
  std::vector<std::vector<float>> daten;  // the floats of whole 4-byte words
  std::uint64_t hostzeit = 0;
  double rateSkalar = 0;
};

struct Mitschrift {
  std::mutex mutex;
  std::vector<Aufruf> aufrufe;
  std::size_t anzahl() {
    std::lock_guard sperre(mutex);
    return aufrufe.size();
  }
};

// A tap of every process on an aggregate device of its own, its procedure
// started with a block that writes down every call.
class Prozedur {
 public:
  explicit Prozedur(Szenario s) : sim_(SimuliertesAudioSystem::erzeugen(std::move(s))) {
    CATapDescription d;
    d.UUID = "TAP-1";
    d.isPrivate = true;
    EXPECT_EQ(sim_->AudioHardwareCreateProcessTap(d, &tap_), 0);
    const AudioAggregateDeviceDescription beschreibung = aggregatBeschreibung("com.test.aggregat", "TAP-1");
    EXPECT_EQ(sim_->AudioHardwareCreateAggregateDevice(beschreibung, &aggregat_), 0);
    EXPECT_EQ(sim_->AudioDeviceCreateIOProcIDWithBlock(&proc_, aggregat_, nullptr,
                                                       [m = mitschrift_](const AudioTimeStamp*, const AudioBufferList* l,
                                                                         const AudioTimeStamp* zeit, AudioBufferList*,
                                                                         const AudioTimeStamp*) {
                                                         Aufruf a;
                                                         a.mitListe = l != nullptr;
                                                         if (l != nullptr) {
                                                           a.puffer = l->mNumberBuffers;
                                                           for (std::uint32_t p = 0; p < l->mNumberBuffers; ++p) {
                                                             const AudioBuffer& b = l->mBuffers[p];
                                                             a.kanaele.push_back(b.mNumberChannels);
                                                             a.bytes.push_back(b.mDataByteSize);
                                                             a.mitDaten.push_back(b.mData != nullptr);
                                                             std::vector<float> w(b.mData ? b.mDataByteSize / 4 : 0);
                                                             if (!w.empty()) std::memcpy(w.data(), b.mData, w.size() * 4);
                                                             a.daten.push_back(std::move(w));
                                                           }
                                                         }
                                                         a.hostzeit = zeit->mHostTime;
                                                         a.rateSkalar = zeit->mRateScalar;
                                                         std::lock_guard sperre(m->mutex);
                                                         m->aufrufe.push_back(std::move(a));
                                                       }),
              0);
    EXPECT_EQ(sim_->AudioDeviceStart(aggregat_, proc_), 0);
  }
  ~Prozedur() { sim_->AudioHardwareDestroyAggregateDevice(aggregat_); }

  // The first `n` calls, once they have come.
  std::vector<Aufruf> aufrufe(std::size_t n) {
    EXPECT_TRUE(warteBis([&] { return mitschrift_->anzahl() >= n; }));
    sim_->AudioDeviceStop(aggregat_, proc_);
    std::lock_guard sperre(mitschrift_->mutex);
    auto a = mitschrift_->aufrufe;
    a.resize(std::min(a.size(), n));
    return a;
  }
  SimuliertesAudioSystem& sim() { return *sim_; }
  AudioObjectID aggregat() const { return aggregat_; }
  AudioObjectID tap() const { return tap_; }

 private:
  std::shared_ptr<SimuliertesAudioSystem> sim_;
  std::shared_ptr<Mitschrift> mitschrift_ = std::make_shared<Mitschrift>();
  AudioObjectID tap_ = 0, aggregat_ = 0;
  AudioDeviceIOProcID proc_ = nullptr;
};

Szenario einGeraet(std::uint32_t frames) {
  Szenario s;
  s.geraete = {Geraet{50, "Lautsprecher", 48000}};
  s.io.frames = frames;
  return s;
}

// Host times in nanoseconds between consecutive calls.
std::vector<double> abstaende(AudioHAL& hal, const std::vector<Aufruf>& aufrufe) {
  std::vector<double> aus;
  for (std::size_t i = 1; i < aufrufe.size(); ++i)
    aus.push_back(static_cast<double>(hal.AudioConvertHostTimeToNanos(aufrufe[i].hostzeit)) -
                  static_cast<double>(hal.AudioConvertHostTimeToNanos(aufrufe[i - 1].hostzeit)));
  return aus;
}

// A clock 5 % fast stamps 480 frames 9.52 ms apart instead of 10 ms and says
// so in mRateScalar; jitter delays calls but leaves the stamps exact.
TEST(SimulationGeraetTest, UhrAbweichungStempeltNachDerGeraeteuhr) {
  Szenario s = einGeraet(480);
  s.io.driftPpm = 50000;
  s.io.jitterMs = 3;
  Prozedur g(s);
  auto aufrufe = g.aufrufe(6);
  for (double abstand : abstaende(g.sim(), aufrufe)) EXPECT_NEAR(abstand, 480 / (48000 * 1.05) * 1e9, 100);  // a host tick is 41.7 ns
  EXPECT_DOUBLE_EQ(aufrufe[0].rateSkalar, 1.05);
}

// The default output device changes its rate while the procedure runs: the
// device, the aggregate device and its tap answer the new rate, their rate
// listeners run, and the calls come at the new pace.
TEST(SimulationGeraetTest, NennrateWechseltImLauf) {
  Szenario s = einGeraet(441);
  Ereignis e;
  e.ms = 10;
  e.art = Ereignis::Art::rate;
  e.objekt = 50;
  e.rate = 44100;
  s.zeitplan = {e};
  SimuliertesAudioSystem::Optionen hand;
  hand.handgesteuerteZeit = true;
  // Hand-driven time, so the listeners are registered before the change.
  auto sim = SimuliertesAudioSystem::erzeugen(s, hand);
  CATapDescription d;
  d.UUID = "TAP-1";
  AudioObjectID tap = 0, aggregat = 0;
  ASSERT_EQ(sim->AudioHardwareCreateProcessTap(d, &tap), 0);
  ASSERT_EQ(sim->AudioHardwareCreateAggregateDevice(aggregatBeschreibung("agg", "TAP-1"), &aggregat), 0);
  auto queue = dispatch::queue_create("test.simulation.rate");
  auto gemeldet = std::make_shared<std::vector<AudioObjectID>>();
  auto mutex = std::make_shared<std::mutex>();
  auto merken = [&](AudioObjectID objekt) {
    return std::make_shared<std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
        [gemeldet, mutex, objekt](std::uint32_t, const AudioObjectPropertyAddress*) {
          std::lock_guard sperre(*mutex);
          gemeldet->push_back(objekt);
        });
  };
  auto nsrt = glob(kAudioDevicePropertyNominalSampleRate);
  ASSERT_EQ(sim->AudioObjectAddPropertyListenerBlock(50, &nsrt, queue, merken(50)), 0);
  ASSERT_EQ(sim->AudioObjectAddPropertyListenerBlock(aggregat, &nsrt, queue, merken(aggregat)), 0);

  EXPECT_EQ(wert<double>(*sim, aggregat, kAudioDevicePropertyNominalSampleRate).second, 48000.0);
  sim->zeitSetzen(10);
  ASSERT_TRUE(warteBis([&] {
    std::lock_guard sperre(*mutex);
    return gemeldet->size() == 2;
  }));
  EXPECT_EQ(*gemeldet, (std::vector<AudioObjectID>{50, aggregat}));
  EXPECT_EQ(wert<double>(*sim, 50, kAudioDevicePropertyNominalSampleRate).second, 44100.0);
  EXPECT_EQ(wert<double>(*sim, aggregat, kAudioDevicePropertyNominalSampleRate).second, 44100.0);
  EXPECT_EQ(wert<AudioStreamBasicDescription>(*sim, tap, kAudioTapPropertyFormat).second.mSampleRate, 44100.0);
  sim->AudioHardwareDestroyAggregateDevice(aggregat);
}

TEST(SimulationGeraetTest, LaufendeProzedurFolgtDerNeuenRate) {
  // Real time here, counted from the first buffer: the change comes at
  // 150 ms, after the first calls, however late the procedure started.
  Szenario s = einGeraet(480);
  s.zeitAb = ZeitUrsprung::ersteDaten;
  Ereignis e;
  e.ms = 150;
  e.art = Ereignis::Art::rate;
  e.objekt = 50;
  e.rate = 24000;
  s.zeitplan = {e};
  Prozedur g(s);
  auto aufrufe = g.aufrufe(40);
  auto a = abstaende(g.sim(), aufrufe);
  EXPECT_NEAR(a.front(), 10e6, 100);  // 480 frames at 48000 Hz
  EXPECT_NEAR(a.back(), 20e6, 100);   // 480 frames at 24000 Hz
}

// Each kind of departure on the calls it names, the others plain; every
// buffer's memory is exactly its byte size (the sanitizer build would catch
// a reader past it), and data beyond the call's frames is silence.
TEST(SimulationGeraetTest, UngewoehnlichePufferlisten) {
  Szenario s = einGeraet(64);
  s.tapFormat.verschachtelt = false;  // one buffer per channel, 256 bytes each
  auto abweichung = [](PufferAbweichung::Art art, std::uint32_t jede, std::optional<std::uint32_t> puffer,
                       std::uint32_t anzahl = 0) { return PufferAbweichung{art, jede, puffer, anzahl}; };
  using A = PufferAbweichung::Art;
  s.io.abweichungen = {abweichung(A::ohneListe, 7, std::nullopt),   abweichung(A::ohnePuffer, 6, std::nullopt),
                       abweichung(A::ohneDaten, 5, 1),              abweichung(A::nullKanaele, 4, 0),
                       abweichung(A::framesMehr, 3, 1, 10),         abweichung(A::bytesMehr, 3, 0, 3),
                       abweichung(A::framesWeniger, 2, std::nullopt, 70)};
  s.prozesse = {prozess(100, 10, "com.test", false, true)};
  s.prozesse[0].toene = {Sinus{.frequenzHz = 1000, .amplitude = 0.5, .kanal = 1}};
  Prozedur g(s);
  auto aufrufe = g.aufrufe(7);

  struct Erwartet {
    bool mitListe;
    std::uint32_t puffer;
    std::vector<std::uint32_t> kanaele, bytes;
    std::vector<bool> mitDaten;
  };
  const std::vector<Erwartet> erwartet = {
      {true, 2, {1, 1}, {256, 256}, {true, true}},
      {true, 2, {1, 1}, {0, 0}, {true, true}},          // 2: 70 frames fewer than 64
      {true, 2, {1, 1}, {259, 296}, {true, true}},      // 3: 3 bytes more, 10 frames more
      {true, 2, {0, 1}, {0, 0}, {true, true}},          // 4: no channels in the first; 2: none
      {true, 2, {1, 1}, {256, 256}, {true, false}},     // 5: no data in the second
      {true, 0, {}, {}, {}},                            // 6: no buffers (3 and 2 apply to none)
      {false, 0, {}, {}, {}},                           // 7: no list at all
  };
  ASSERT_EQ(aufrufe.size(), erwartet.size());
  for (std::size_t i = 0; i < erwartet.size(); ++i) {
    SCOPED_TRACE("Aufruf " + std::to_string(i + 1));
    EXPECT_EQ(aufrufe[i].mitListe, erwartet[i].mitListe);
    EXPECT_EQ(aufrufe[i].puffer, erwartet[i].puffer);
    if (aufrufe[i].puffer == 0) continue;
    EXPECT_EQ(aufrufe[i].kanaele, erwartet[i].kanaele);
    EXPECT_EQ(aufrufe[i].bytes, erwartet[i].bytes);
    EXPECT_EQ(aufrufe[i].mitDaten, erwartet[i].mitDaten);
  }
  // The tone is on the second channel only; the 10 extra frames are silent.
  const auto& dritter = aufrufe[2];
  EXPECT_LT(goertzel(dritter.daten[0], 1000, 48000), 1e-6);
  std::vector<float> ton(dritter.daten[1].begin(), dritter.daten[1].begin() + 64);
  EXPECT_GT(goertzel(ton, 1000, 48000), 0.2);
  for (std::size_t i = 64; i < 74; ++i) EXPECT_EQ(dritter.daten[1][i], 0.0f);
}

// The timeline replaces and removes entries while two threads resolve the
// same pids, the way the watcher and a `prozesse` might; every answer is one
// of the table's states, never a torn one.
TEST(SimulationGeraetTest, ProzesstabelleAendertSichWaehrendZweiFaedenLesen) {
  Szenario s;
  s.prozesstabelle = {TabellenProzess{700, 600, std::nullopt, "helfer", 600, std::nullopt}};
  for (int i = 1; i <= 40; ++i) {
    Ereignis e;
    e.ms = i * 5;
    e.art = i % 2 ? Ereignis::Art::prozessEndet : Ereignis::Art::prozessStartet;
    e.pid = 700;
    e.eintrag = TabellenProzess{700, 600 + i, std::nullopt, "helfer", 600 + i, std::nullopt};
    s.zeitplan.push_back(e);
  }
  auto sim = SimuliertesAudioSystem::erzeugen(s);
  auto identitaet = plattformVon(sim).identitaet;
  auto verantwortlich = identitaet->responsibility_get_pid_responsible_for_pid();
  std::atomic<bool> falsch{false};
  auto leser = [&] {
    while (sim->jetztMs() < 220) {
      const auto eltern = identitaet->proc_pidinfo_ppid(700);
      const pid_t v = verantwortlich(700);
      if (eltern && (*eltern < 600 || *eltern > 640)) falsch = true;
      if (v != -1 && (v < 600 || v > 640)) falsch = true;
    }
  };
  std::thread a(leser), b(leser);
  a.join();
  b.join();
  EXPECT_FALSE(falsch);
  EXPECT_EQ(identitaet->proc_pidinfo_ppid(700), 640);  // the last event started it again
}

}  // namespace
}  // namespace zavren::test
