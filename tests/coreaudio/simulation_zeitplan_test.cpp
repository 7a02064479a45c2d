// The timeline of a scenario: state changes at the right moment, listeners
// run on the queue they were registered with (and only while registered),
// and the consent service answers requests as the scenario says.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/sitzung_beschreibung.h"
#include "plattform/simulation/simulierte_zustimmung.h"
#include "plattform/simulation/simuliertes_audio_system.h"
#include "coreaudio/simulation_hilfen.h"
#include "hilfen/prozess.h"

namespace zavren::test {
namespace {

using namespace zavren::simulation;

Ereignis ereignis(std::int64_t ms, Ereignis::Art art, AudioObjectID objekt = 0) {
  Ereignis e;
  e.ms = ms;
  e.art = art;
  e.objekt = objekt;
  return e;
}

AudioProzessObjekt prozess(AudioObjectID objekt, pid_t pid, bool ein = false) {
  AudioProzessObjekt p;
  p.objekt = objekt;
  p.pid = pid;
  p.eingabe = ein;
  return p;
}


std::vector<AudioObjectID> prozessListe(AudioHAL& hal) {
  return liste(hal, kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList).second;
}

TEST(SimulationZeitplanTest, ProzesseAendernSichZurRichtigenZeit) {
  Szenario s;
  s.prozesse = {prozess(101, 700), prozess(102, 800, true)};
  s.geraete = {Geraet{50, "a", 48000}, Geraet{51, "b", 44100}};
  auto neu = ereignis(1000, Ereignis::Art::erscheint);
  neu.prozess = prozess(103, 900, true);
  auto geraetNeu = ereignis(2500, Ereignis::Art::geraetErscheint);
  geraetNeu.geraet = Geraet{52, "c", 96000};
  // Deliberately out of order: the system sorts by time, keeping the order of equal times.
  s.zeitplan = {ereignis(2000, Ereignis::Art::verschwindet, 102), neu,
                ereignis(1500, Ereignis::Art::eingabeAn, 101), ereignis(1500, Ereignis::Art::eingabeAus, 101),
                ereignis(2000, Ereignis::Art::standardAusgabe, 51), geraetNeu,
                ereignis(3000, Ereignis::Art::geraetVerschwindet, 50), ereignis(3000, Ereignis::Art::ausgabeAn, 103)};
  auto sim = handgesteuert(s);

  EXPECT_EQ(prozessListe(*sim), (std::vector<AudioObjectID>{101, 102}));
  sim->zeitSetzen(999);
  EXPECT_EQ(prozessListe(*sim), (std::vector<AudioObjectID>{101, 102}));
  sim->zeitSetzen(1000);
  EXPECT_EQ(prozessListe(*sim), (std::vector<AudioObjectID>{101, 102, 103}));
  EXPECT_EQ(objektVonPID(*sim, 900).second, 103u);
  sim->zeitSetzen(1500);
  EXPECT_EQ(wert<std::uint32_t>(*sim, 101, kAudioProcessPropertyIsRunningInput).second, 0u);  // on, then off
  sim->vorspulen(500);
  EXPECT_EQ(prozessListe(*sim), (std::vector<AudioObjectID>{101, 103}));
  EXPECT_EQ(wert<std::int32_t>(*sim, 102, kAudioProcessPropertyPID).first, kAudioHardwareBadObjectError);
  EXPECT_EQ(objektVonPID(*sim, 800).second, 0u);
  EXPECT_EQ(wert<AudioObjectID>(*sim, 1, kAudioHardwarePropertyDefaultOutputDevice).second, 51u);
  sim->zeitSetzen(3000);
  EXPECT_EQ(liste(*sim, 1, kAudioHardwarePropertyDevices).second, (std::vector<AudioObjectID>{51, 52}));
  EXPECT_EQ(wert<std::uint32_t>(*sim, 103, kAudioProcessPropertyIsRunningOutput).second, 1u);
  sim->zeitSetzen(10);  // time never runs back
  EXPECT_EQ(sim->jetztMs(), 3000);
}

// Records listener calls: how many, whether on the expected queue, and what
// the system answered when the listener read the changed property.
struct Mitschrift {
  std::mutex mutex;
  int aufrufe = 0;
  bool immerAufDerQueue = true;
  std::vector<AudioObjectID> geraete;
};

AudioObjectPropertyListenerBlock schreiber(const std::shared_ptr<Mitschrift>& m, dispatch::queue_t queue,
                                           AudioHAL* hal) {
  return std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
      [m, queue, hal](std::uint32_t anzahl, const AudioObjectPropertyAddress* adressen) {
        // Reading back inside the listener would deadlock if the system
        // called it while holding its own lock.
        auto [status, geraet] = wert<AudioObjectID>(*hal, 1, kAudioHardwarePropertyDefaultOutputDevice);
        std::lock_guard sperre(m->mutex);
        ++m->aufrufe;
        m->immerAufDerQueue = m->immerAufDerQueue && dispatch::queue_is_current(queue) && anzahl == 1 &&
                              adressen[0].mSelector == kAudioHardwarePropertyDefaultOutputDevice && status == 0;
        m->geraete.push_back(geraet);
      });
}

TEST(SimulationZeitplanTest, ListenerLaufenAufIhrerQueue) {
  Szenario s;
  s.geraete = {Geraet{50, "a", 48000}, Geraet{51, "b", 44100}};
  s.zeitplan = {ereignis(100, Ereignis::Art::standardAusgabe, 51), ereignis(200, Ereignis::Art::benachrichtigung, 1),
                ereignis(300, Ereignis::Art::standardAusgabe, 50)};
  s.zeitplan[1].objekt = kAudioObjectSystemObject;
  auto sim = handgesteuert(s);
  auto queue = dispatch::queue_create("test.simulation.listener");
  auto andereQueue = dispatch::queue_create("test.simulation.andere");
  auto mitschrift = std::make_shared<Mitschrift>();
  auto entfernte = std::make_shared<Mitschrift>();
  auto block = schreiber(mitschrift, queue, sim.get());
  auto entfernterBlock = schreiber(entfernte, andereQueue, sim.get());
  auto adresse = glob(kAudioHardwarePropertyDefaultOutputDevice);
  ASSERT_EQ(sim->AudioObjectAddPropertyListenerBlock(1, &adresse, queue, block), 0);
  ASSERT_EQ(sim->AudioObjectAddPropertyListenerBlock(1, &adresse, andereQueue, entfernterBlock), 0);
  EXPECT_EQ(sim->listenerAnzahl(), 2u);

  sim->zeitSetzen(100);
  ASSERT_TRUE(warteBis([&] {
    std::lock_guard sperre(mitschrift->mutex);
    return mitschrift->aufrufe == 1;
  }));
  ASSERT_TRUE(warteBis([&] {
    std::lock_guard sperre(entfernte->mutex);
    return entfernte->aufrufe == 1;
  }));

  // Removal needs the same queue and block; afterwards that listener is quiet.
  EXPECT_EQ(sim->AudioObjectRemovePropertyListenerBlock(1, &adresse, queue, entfernterBlock), kAudio_ParamError);
  EXPECT_EQ(sim->AudioObjectRemovePropertyListenerBlock(1, &adresse, andereQueue, entfernterBlock), 0);
  sim->zeitSetzen(300);
  ASSERT_TRUE(warteBis([&] {
    std::lock_guard sperre(mitschrift->mutex);
    return mitschrift->aufrufe == 3;
  }));
  // Both later listener calls were queued together with what the removed
  // one would have got; its queue has run everything queued before this.
  dispatch::sync(andereQueue, [] {});
  std::lock_guard sperre(mitschrift->mutex);
  EXPECT_TRUE(mitschrift->immerAufDerQueue);
  EXPECT_EQ(mitschrift->geraete, (std::vector<AudioObjectID>{51, 50, 50}));
  std::lock_guard sperre2(entfernte->mutex);
  EXPECT_EQ(entfernte->aufrufe, 1);
}

TEST(SimulationZeitplanTest, ListenerAnmeldungPrueftDasObjektUndZaehltAufrufe) {
  Szenario s;
  Aufruffehler f;
  f.aufruf = Aufruf::AudioObjectAddPropertyListenerBlock;
  f.status = kAudioHardwareUnspecifiedError;
  f.nummer = 2;
  s.aufruffehler = {f};
  auto sim = handgesteuert(s);
  auto queue = dispatch::queue_create("test.simulation.pruefung");
  auto block = std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
      [](std::uint32_t, const AudioObjectPropertyAddress*) {});
  auto adresse = glob(kAudioHardwarePropertyDefaultOutputDevice);
  EXPECT_EQ(sim->AudioObjectAddPropertyListenerBlock(77, &adresse, queue, block), kAudioHardwareBadObjectError);
  EXPECT_EQ(sim->AudioObjectAddPropertyListenerBlock(1, &adresse, queue, block), kAudioHardwareUnspecifiedError);
  EXPECT_EQ(sim->AudioObjectAddPropertyListenerBlock(1, &adresse, queue, block), 0);
  EXPECT_EQ(sim->listenerAnzahl(), 1u);
}

TEST(SimulationZeitplanTest, EchteZeitTreibtDenZeitplan) {
  // Scenario time is real time here, so the listener must be in place before
  // the event is due; a listener registered later rightly hears nothing. A
  // machine too busy to register it in time gets a fresh system whose event
  // comes later.
  for (const std::int64_t ms : {50, 500, 5000}) {
    Szenario s;
    s.prozesse = {prozess(101, 700)};
    s.zeitplan = {ereignis(ms, Ereignis::Art::eingabeAn, 101)};
    auto sim = SimuliertesAudioSystem::erzeugen(s);
    auto queue = dispatch::queue_create("test.simulation.echtzeit");
    auto gerufen = std::make_shared<std::atomic<int>>(0);
    auto block = std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
        [gerufen](std::uint32_t, const AudioObjectPropertyAddress*) { ++*gerufen; });
    auto adresse = glob(kAudioProcessPropertyIsRunningInput);
    ASSERT_EQ(sim->AudioObjectAddPropertyListenerBlock(101, &adresse, queue, block), 0);
    if (sim->jetztMs() >= ms) continue;  // registered too late to tell
    // Nobody reads: the system's own thread applies the event and runs the listener.
    EXPECT_TRUE(warteBis([&] { return gerufen->load() == 1; }));
    EXPECT_GE(sim->jetztMs(), ms);
    EXPECT_EQ(wert<std::uint32_t>(*sim, 101, kAudioProcessPropertyIsRunningInput).second, 1u);
    return;
  }
  FAIL() << "kein Listener war vor seinem Ereignis angemeldet";
}

TEST(SimulationZeitplanTest, SpaetererUrsprungHaeltDieZeitBisDahinAn) {
  // Scenario time waits at 0 for the origin the scenario names, so that a
  // tool that starts slowly meets every event at the same stage; from then
  // on the timeline, the fault windows and the sound all count from it.
  struct Fall {
    const char* name;
    ZeitUrsprung ursprung;
    bool kommtMitDemTap;  // else with the first buffer
  };
  const Fall faelle[] = {
      {"erster Tap", ZeitUrsprung::ersterTap, true},
      {"erste Daten", ZeitUrsprung::ersteDaten, false},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    Szenario s;
    s.zeitAb = fall.ursprung;
    s.geraete = {Geraet{50, "SimLautsprecher", 48000}};
    // A ramp that tells the scenario time of every sample: 0.1 at 0, then
    // 0.00001 more per sample (at the device's rate).
    Aufnahme rampe;
    auto werte = std::make_shared<std::vector<float>>(48000);
    for (std::size_t i = 0; i < werte->size(); ++i) (*werte)[i] = 0.1f + static_cast<float>(i) * 1e-5f;
    rampe.samples = werte;
    rampe.rate = 48000;
    AudioProzessObjekt spieler = prozess(101, 700);
    spieler.ausgabe = true;
    spieler.toene = {rampe};
    s.prozesse = {spieler, prozess(102, 701)};
    s.zeitplan = {ereignis(0, Ereignis::Art::eingabeAn, 101), ereignis(1, Ereignis::Art::eingabeAn, 102)};
    Lesefehler ab1;
    ab1.objekt = 50;
    ab1.eigenschaft = kAudioDevicePropertyDeviceUID;
    ab1.status = kAudioHardwareBadObjectError;
    ab1.vonMs = 1;
    s.lesefehler = {ab1};
    auto sim = SimuliertesAudioSystem::erzeugen(s);

    auto nochVorDemUrsprung = [&] {
      EXPECT_EQ(sim->jetztMs(), 0);
      EXPECT_EQ(wert<std::uint32_t>(*sim, 101, kAudioProcessPropertyIsRunningInput).second, 1u) << "Ereignis bei 0";
      EXPECT_EQ(wert<std::uint32_t>(*sim, 102, kAudioProcessPropertyIsRunningInput).second, 0u) << "Ereignis bei 1";
      EXPECT_EQ(text(*sim, 50, kAudioDevicePropertyDeviceUID).first, 0) << "Fehlerfenster ab 1";
    };
    nochVorDemUrsprung();

    CATapDescription beschreibung;
    beschreibung.UUID = "T";
    AudioObjectID tap = 0, geraet = 0;
    ASSERT_EQ(sim->AudioHardwareCreateProcessTap(beschreibung, &tap), 0);
    if (!fall.kommtMitDemTap) nochVorDemUrsprung();
    ASSERT_EQ(sim->AudioHardwareCreateAggregateDevice(aggregatBeschreibung("A", "T"), &geraet), 0);
    auto erstesSample = std::make_shared<std::atomic<float>>(-1.0f);
    AudioDeviceIOBlock block = [erstesSample](const AudioTimeStamp*, const AudioBufferList* ein,
                                              const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*) {
      float unbelegt = -1.0f;
      erstesSample->compare_exchange_strong(unbelegt, static_cast<const float*>(ein->mBuffers[0].mData)[0]);
    };
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(sim->AudioDeviceCreateIOProcIDWithBlock(&proc, geraet, nullptr, block), 0);
    if (!fall.kommtMitDemTap) nochVorDemUrsprung();
    ASSERT_EQ(sim->AudioDeviceStart(geraet, proc), 0);

    // Nobody reads: the system's own thread brings the event due at 1 ms.
    EXPECT_TRUE(warteBis([&] { return sim->jetztMs() >= 1; }));
    EXPECT_TRUE(warteBis([&] { return wert<std::uint32_t>(*sim, 102, kAudioProcessPropertyIsRunningInput).second == 1; }));
    EXPECT_EQ(text(*sim, 50, kAudioDevicePropertyDeviceUID).first, kAudioHardwareBadObjectError);
    ASSERT_TRUE(warteBis([&] { return erstesSample->load() >= 0; }));
    if (fall.kommtMitDemTap) {
      // The tap came before the procedure started.
      EXPECT_GT(erstesSample->load(), 0.1f);
    } else {
      // The first sample delivered is the sample at scenario time 0.
      EXPECT_NEAR(erstesSample->load(), 0.1f, 1e-6f);
    }
    EXPECT_EQ(sim->AudioDeviceStop(geraet, proc), 0);
  }
}

// ---- consent ----------------------------------------------------------------------------------

TEST(SimulationZeitplanTest, ZustimmungAntwortetWieDasSzenario) {
  Szenario s;
  s.zustimmung.bildschirm = 1;
  s.zustimmung.audio = 2;
  s.zustimmung.anfrage = Anfrage{true, 500, 0, 0};
  s.zeitplan = {ereignis(2000, Ereignis::Art::zustimmung)};
  s.zeitplan[0].audio = 1;
  auto sim = handgesteuert(s);
  SimulierteZustimmung tcc(sim);
  ASSERT_TRUE(tcc.laden("/irgendwo"));
  auto preflight = tcc.TCCAccessPreflight();
  auto anfrage = tcc.TCCAccessRequest();
  ASSERT_TRUE(preflight && anfrage);

  auto dienst = [](const char* name) {
    auto ref = CFStringCreateWithBytes(name);
    return std::shared_ptr<const __CFString>(ref, [](CFStringRef r) { CFRelease(r); });
  };
  auto audio = dienst("kTCCServiceAudioCapture");
  auto bildschirm = dienst("kTCCServiceScreenCapture");
  EXPECT_EQ(preflight(audio.get(), nullptr), 2);
  EXPECT_EQ(preflight(bildschirm.get(), nullptr), 1);
  EXPECT_EQ(preflight(dienst("kTCCServiceCamera").get(), nullptr), 2);

  struct Antwort {
    std::mutex mutex;
    std::optional<bool> erlaubt;
    std::thread::id faden;
  };
  auto antwort = std::make_shared<Antwort>();
  anfrage(audio.get(), nullptr, [antwort](bool erlaubt) {
    std::lock_guard sperre(antwort->mutex);
    antwort->erlaubt = erlaubt;
    antwort->faden = std::this_thread::get_id();
  });
  sim->zeitSetzen(499);
  EXPECT_EQ(preflight(audio.get(), nullptr), 2);
  sim->zeitSetzen(500);
  EXPECT_EQ(preflight(audio.get(), nullptr), 0);
  EXPECT_EQ(preflight(bildschirm.get(), nullptr), 0);
  ASSERT_TRUE(warteBis([&] {
    std::lock_guard sperre(antwort->mutex);
    return antwort->erlaubt.has_value();
  }));
  {
    std::lock_guard sperre(antwort->mutex);
    EXPECT_TRUE(*antwort->erlaubt);
    EXPECT_NE(antwort->faden, std::this_thread::get_id());  // a thread of the system's own
  }
  sim->zeitSetzen(2000);
  EXPECT_EQ(preflight(audio.get(), nullptr), 1);
}

TEST(SimulationZeitplanTest, AnfrageOhneAntwortUndFehlenderDienst) {
  Szenario s;
  s.zustimmung.audio = 2;
  s.zustimmung.anfrage = Anfrage{false, 0, std::nullopt, std::nullopt};
  auto sim = handgesteuert(s);
  SimulierteZustimmung tcc(sim);
  // A request that never answers lets go of its completion at once.
  auto zeuge = std::make_shared<int>(0);
  std::weak_ptr<int> beobachter = zeuge;
  tcc.TCCAccessRequest()(nullptr, nullptr, [zeuge = std::move(zeuge)](bool) { ++*zeuge; });
  EXPECT_TRUE(beobachter.expired());

  Szenario ohne;
  ohne.zustimmung.vorhanden = false;
  SimulierteZustimmung fehlt(handgesteuert(ohne));
  EXPECT_FALSE(fehlt.laden("/irgendwo"));
  EXPECT_FALSE(fehlt.TCCAccessPreflight());
  EXPECT_FALSE(fehlt.TCCAccessRequest());

  Szenario ohneAnfrage;
  ohneAnfrage.zustimmung.anfrageVorhanden = false;
  SimulierteZustimmung halb(handgesteuert(ohneAnfrage));
  EXPECT_TRUE(halb.laden("/irgendwo"));
  EXPECT_TRUE(halb.TCCAccessPreflight());
  EXPECT_FALSE(halb.TCCAccessRequest());
}

}  // namespace
}  // namespace zavren::test
