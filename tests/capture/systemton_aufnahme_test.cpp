// The capture session inside the test process, on the simulated audio
// system: what it asks the system for, and that a failed start leaves no
// object behind (which a process test cannot see once the process is gone).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>

#include "capture/ausgeschlossene_prozess_objekte.h"
#include "capture/systemton_aufnahme.h"
#include "plattform/simulation/simulations_plattform.h"
#include "plattform/simulation/szenario_leser.h"
#include "capture/pcm_analyse.h"
#include "hilfen/prozess.h"
#include "hilfen/weiterleitende_hal.h"

namespace zavren {
namespace {

using simulation::Aufruf;
using simulation::SimuliertesAudioSystem;

// Loads the call scenario, merges the optional JSON patch into it and builds a simulated audio
// system from the result. EXPECT_TRUE is used because a gtest ASSERT cannot return from a function
// that returns a value.
std::shared_ptr<SimuliertesAudioSystem> simulieren(const std::string& patch = "",
                                                   SimuliertesAudioSystem::Optionen optionen = {}) {
  const std::string pfad = test::quelle("tests/capture/szenarien/anruf.json");
  std::ifstream ein(pfad);
  auto json = nlohmann::ordered_json::parse(ein);
  // In a merge patch, each key replaces or adds the member of the same name and arrays are
  // replaced whole, so a patch such as {"lesefehler": [...]} sets that list for this run only.
  if (!patch.empty()) json.merge_patch(nlohmann::ordered_json::parse(patch));
  auto szenario = simulation::szenarioAusJSON(json.dump(), pfad);
  EXPECT_TRUE(szenario.ok()) << szenario.fehler().description();
  return SimuliertesAudioSystem::erzeugen(std::move(szenario.wert()), optionen);
}

// Counts every property read by selector on its way to the simulation.
class ZaehlendeHAL final : public test::WeiterleitendeHAL {
 public:
  using WeiterleitendeHAL::WeiterleitendeHAL;
  // Returns a copy taken under the lock, so the caller sees a fixed snapshot even if other threads
  // keep reading properties.
  std::map<std::string, int> lesungen() const {
    std::lock_guard l(m_);
    return lesungen_;
  }

  // Size queries count as well, so a read that asks for the size and then the data counts twice
  // under its selector.
  OSStatus AudioObjectGetPropertyDataSize(AudioObjectID o, const AudioObjectPropertyAddress* a, std::uint32_t qg,
                                          const void* q, std::uint32_t* g) override {
    zaehle(a);
    return WeiterleitendeHAL::AudioObjectGetPropertyDataSize(o, a, qg, q, g);
  }
  OSStatus AudioObjectGetPropertyData(AudioObjectID o, const AudioObjectPropertyAddress* a, std::uint32_t qg,
                                      const void* q, std::uint32_t* g, void* d) override {
    zaehle(a);
    return WeiterleitendeHAL::AudioObjectGetPropertyData(o, a, qg, q, g, d);
  }

 private:
  // Turns the 32-bit selector into four characters, most significant byte first: a selector with
  // bytes 0x61 0x62 0x63 0x64 becomes "abcd". A null address counts under four zero characters.
  void zaehle(const AudioObjectPropertyAddress* a) {
    const std::uint32_t s = a ? a->mSelector : 0;
    const std::string name{static_cast<char>(s >> 24), static_cast<char>(s >> 16), static_cast<char>(s >> 8),
                           static_cast<char>(s)};
    std::lock_guard l(m_);
    ++lesungen_[name];
  }
  // Mutable so that the const lesungen() can take the lock.
  mutable std::mutex m_;
  std::map<std::string, int> lesungen_;
};

// For each case, checks the excluded process objects (ascending, each once) and whether the "prs#"
// selector was read at all. For example, pids {4101, 4100, 4101} plus the prefix
// "com.example.klingel" give {100, 101}, with the duplicate and the overlap collapsed.
TEST(AusgeschlosseneProzessObjekte, PidsUndPraefixeAufsteigendOhneDoppelte) {
  struct Fall {
    const char* name;
    std::vector<pid_t> pids;
    std::vector<std::string> praefixe;
    std::vector<AudioObjectID> erwartet;
    bool schnappschuss;  // whether the process list was read (for prefixes, or for descendants of a pid)
  };
  const Fall faelle[] = {
      {"nichts auszuschließen", {}, {}, {}, false},
      {"pid ohne Präfixe", {4101}, {}, {101}, true},
      {"unbekannte pid", {999}, {}, {}, true},
      {"pid 1 hat keine Nachkommen zu suchen", {1}, {}, {}, false},
      {"pid doppelt und dazu per Präfix", {4101, 4100, 4101}, {"com.example.klingel"}, {100, 101}, true},
      {"nur der zweite Präfix passt", {}, {"org.andere", "com.example.k"}, {101}, true},
      {"Präfix passt auf beide", {}, {"com.example."}, {100, 101}, true},
      {"Groß/klein zählt", {}, {"Com.example."}, {}, true},
  };
  // Each case gets a fresh simulation and a fresh counter, so counts and state never carry over
  // from one case to the next.
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    auto system = simulieren();
    auto zaehler = std::make_shared<ZaehlendeHAL>(system);
    Plattform p = simulation::plattformVon(system);
    // Only the HAL is replaced; the identity service still comes straight from the simulation, so
    // only property reads are counted.
    p.hal = zaehler;

    auto liste = ausgeschlosseneProzessObjekte(*p.hal, *p.identitaet, fall.pids, fall.praefixe);
    ASSERT_TRUE(liste.ok()) << liste.fehler().description();
    EXPECT_EQ(*liste, fall.erwartet);
    auto lesungen = zaehler->lesungen();
    // Only whether the selector was read is checked, not how often.
    EXPECT_EQ(lesungen.count("prs#") != 0, fall.schnappschuss);
    // With nothing to exclude, not a single property may be read.
    if (fall.pids.empty() && fall.praefixe.empty()) {
      EXPECT_TRUE(lesungen.empty());
    }
  }
}

// The audio processes of a host and its descendants (tests/capture/szenarien/nachkommen.json), with
// the tool's own process as one more child of the host.
TEST(AusgeschlosseneProzessObjekte, NachkommenIgnorierterPidsAuchSpaeterGestartete) {
  // Adds the tool's own process as object 400, a child of host 4200. None of the expected lists
  // holds 400, so the own process stays out even as a descendant of an ignored pid.
  const std::string pfad = test::quelle("tests/capture/szenarien/nachkommen.json");
  std::ifstream ein(pfad);
  auto json = nlohmann::ordered_json::parse(ein);
  json["prozesse"].push_back({{"objekt", 400}, {"pid", "eigen"}, {"bundle", nullptr}});
  json["prozesstabelle"].push_back({{"pid", "eigen"}, {"eltern", 4200}});
  auto szenario = simulation::szenarioAusJSON(json.dump(), pfad);
  ASSERT_TRUE(szenario.ok()) << szenario.fehler().description();
  // With hand-driven time, the clock only moves when the test calls zeitSetzen.
  auto system = SimuliertesAudioSystem::erzeugen(std::move(szenario.wert()), {.handgesteuerteZeit = true});
  const Plattform p = simulation::plattformVon(system);

  struct Fall {
    const char* name;
    std::vector<pid_t> pids;
    std::vector<AudioObjectID> vorher;   // at 0 ms
    std::vector<AudioObjectID> nachher;  // once the late child has started (1000 ms)
  };
  const Fall faelle[] = {
      {"Gastgeber: Kind, Enkel, später das zweite Kind; nicht das Werkzeug, nicht der Kreis", {4200},
       {200, 201, 202}, {200, 201, 202, 203}},
      {"Kind: mit dem Enkel, ohne Geschwister und Eltern", {4201}, {201, 202}, {201, 202}},
      {"Enkel allein", {4202}, {202}, {202}},
      {"Gastgeber ohne Audio-Objekt nimmt seine Nachkommen mit", {900}, {200, 201, 202}, {200, 201, 202, 203}},
  };
  // The same platform is queried at 0 ms and again at 1000 ms, so a later call has to find the
  // child started in between.
  for (std::int64_t ms : {0, 1000}) {
    system->zeitSetzen(ms);
    for (const Fall& fall : faelle) {
      SCOPED_TRACE(std::string(fall.name) + " bei " + std::to_string(ms) + " ms");
      auto liste = ausgeschlosseneProzessObjekte(*p.hal, *p.identitaet, fall.pids, {});
      ASSERT_TRUE(liste.ok()) << liste.fehler().description();
      // The case for pid 900 shows that a pid with no audio object of its own still brings its
      // descendants' objects into the list.
      EXPECT_EQ(*liste, ms == 0 ? fall.vorher : fall.nachher);
    }
  }
}

// A failed read of the pid-to-object translation on the system object ends the call at the first
// pid. The error carries that pid in its location and the status the scenario gave.
TEST(AusgeschlosseneProzessObjekte, ErsterLesefehlerBeendetSie) {
  const Plattform p = simulation::plattformVon(
      simulieren(R"({"lesefehler": [{"objekt": "system", "eigenschaft": "id2p", "status": "!obj"}]})"));
  auto liste = ausgeschlosseneProzessObjekte(*p.hal, *p.identitaet, {4100}, {"com.example."});
  ASSERT_FALSE(liste.ok());
  EXPECT_EQ(liste.fehler().ort, "TranslatePIDToProcessObject(4100)");
  EXPECT_EQ(liste.fehler().status, kAudioHardwareBadObjectError);
}

// Fixture for sessions created inside the test process; plattform_ must be set by the test before
// erzeugen() is called.
class AufnahmeImProzess : public ::testing::Test {
 protected:
  // /dev/null is handed to the session as its last argument, so whatever the session writes there
  // is discarded.
  void SetUp() override { nullFd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC); }
  void TearDown() override { ::close(nullFd_); }

  // Creates a session at 16000 Hz with permission granted; by default the abort callback ignores
  // its code.
  std::shared_ptr<SystemtonAufnahme> erzeugen(std::vector<pid_t> pids = {}, std::vector<std::string> praefixe = {},
                                              SystemtonAufnahme::AbbruchFn beiAbbruch = [](std::int32_t) {}) {
    auto aufnahme = SystemtonAufnahme::erzeugen(*plattform_.hal, *plattform_.identitaet, 16000, std::move(pids),
                                                std::move(praefixe),
                                                SystemtonBerechtigung::erlaubt, std::move(beiAbbruch), nullFd_);
    EXPECT_TRUE(aufnahme.ok());
    return aufnahme.wert();
  }

  int nullFd_ = -1;
  Plattform plattform_;  // what the capture is handed
};

// pid 4101 and the prefix "com.example.an" must become the tap's process list {100, 101}. Standard
// error is captured around start and end because the session reports its status there as JSON.
TEST_F(AufnahmeImProzess, BittetUmGenauDenTapUndDasAggregatUndRaeumtAuf) {
  auto system = simulieren();
  plattform_ = simulation::plattformVon(system);
  auto aufnahme = erzeugen({4101}, {"com.example.an"});

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(aufnahme->starten().ok());
  // Copies are taken while the session runs, since beenden() removes the tap and the aggregate
  // device.
  auto taps = system->taps();
  auto aggregate = system->aggregate();
  EXPECT_EQ(system->laufendeIOProcs(), 1u);
  // The default output device, and the nominal rate of the aggregate device
  // and of the output device the session records.
  EXPECT_EQ(system->listenerAnzahl(), 3u);
  // Ended before reading the capture, so the "beendet" line is part of the output.
  aufnahme->beenden();
  const std::string fehlerAusgabe = ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(taps.size(), 1u);
  const CATapDescription& tap = taps[0].beschreibung;
  EXPECT_EQ(tap.processes, (std::vector<AudioObjectID>{100, 101}));
  EXPECT_TRUE(tap.exclusive);
  EXPECT_TRUE(tap.mixdown);
  EXPECT_FALSE(tap.mono);
  EXPECT_EQ(tap.name, "zavren-audio Systemton");
  EXPECT_TRUE(tap.isPrivate);
  EXPECT_EQ(tap.muteBehavior, 0);
  // Uppercase hexadecimal UUID with version 4 and the RFC 4122 variant (8, 9, A or B).
  const std::string uuid = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";
  EXPECT_TRUE(std::regex_match(tap.UUID, std::regex(uuid))) << tap.UUID;

  ASSERT_EQ(aggregate.size(), 1u);
  const AudioAggregateDeviceDescription& aggregat = aggregate[0].beschreibung;
  EXPECT_EQ(aggregat.name, "zavren-audio Systemton");
  // Only the form is checked: a fixed prefix followed by some UUID, not necessarily the tap's.
  EXPECT_TRUE(std::regex_match(aggregat.uid, std::regex("com\\.zavrenstack\\.zavren-audio\\." + uuid))) << aggregat.uid;
  EXPECT_TRUE(aggregat.isPrivate);
  EXPECT_FALSE(aggregat.isStacked);
  EXPECT_FALSE(aggregat.tapAutoStart);
  // The aggregate device holds exactly one sub-tap, which refers to the tap by its UUID, with
  // drift compensation off.
  EXPECT_EQ(aggregat.taps, (std::vector<AudioSubTapDescription>{{.uid = tap.UUID, .driftCompensation = false}}));

  // After beenden() the simulation must hold no tap, aggregate device, IOProc or listener.
  EXPECT_TRUE(system->taps().empty());
  EXPECT_TRUE(system->aggregate().empty());
  EXPECT_EQ(system->ioProcAnzahl(), 0u);
  EXPECT_EQ(system->listenerAnzahl(), 0u);
  EXPECT_NE(fehlerAusgabe.find(R"({"art":"beendet","bytes":)"), std::string::npos) << fehlerAusgabe;
}

// Makes each step of the start fail in turn and checks the failure location, silence on standard
// error and an empty simulation afterwards.
TEST_F(AufnahmeImProzess, GescheiterterStartHinterlaesstNichts) {
  struct Fall {
    const char* name;
    const char* patch;
    const char* ort;
    std::uint64_t stopps;  // AudioDeviceStop calls: only a started device is stopped
  };
  // In each case the tap already exists when the start fails, so it is destroyed exactly once.
  // None of them got a running device, so AudioDeviceStop is never called, even when
  // AudioDeviceStart itself fails.
  const Fall faelle[] = {
      {"Format", R"({"tap_format": {"kanaele": 0}})", "TapFormat", 0},
      {"Aggregat", R"({"aufruffehler": [{"aufruf": "AudioHardwareCreateAggregateDevice", "status": "nope"}]})",
       "AudioHardwareCreateAggregateDevice", 0},
      {"Rate", R"({"lesefehler": [{"objekt": "aggregat", "eigenschaft": "nsrt", "status": "!obj"}]})",
       "NominalSampleRate(Aggregat)", 0},
      {"IOProc", R"({"aufruffehler": [{"aufruf": "AudioDeviceCreateIOProcIDWithBlock", "ohne_id": true}]})",
       "AudioDeviceCreateIOProcIDWithBlock", 0},
      {"Start", R"({"aufruffehler": [{"aufruf": "AudioDeviceStart", "status": "nope"}]})", "AudioDeviceStart", 0},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    auto system = simulieren(fall.patch);
    plattform_ = simulation::plattformVon(system);
    auto aufnahme = erzeugen();
    ::testing::internal::CaptureStderr();
    auto gestartet = aufnahme->starten();
    const std::string fehlerAusgabe = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(gestartet.ok());
    EXPECT_EQ(gestartet.fehler().ort, fall.ort);
    // A failed start reports only through its result, not through standard error.
    EXPECT_TRUE(fehlerAusgabe.empty()) << fehlerAusgabe;
    EXPECT_TRUE(system->taps().empty());
    EXPECT_TRUE(system->aggregate().empty());
    EXPECT_EQ(system->ioProcAnzahl(), 0u);
    EXPECT_EQ(system->listenerAnzahl(), 0u);
    EXPECT_EQ(system->aufrufe(Aufruf::AudioDeviceStop), fall.stopps);
    EXPECT_EQ(system->aufrufe(Aufruf::AudioHardwareDestroyProcessTap), 1u);
  }
}

// A rate change of the running output device rebuilds the session. Every
// session brings its own rate listeners and takes them along when it goes,
// also when the rebuild fails, so that none is left registered at the end.
TEST_F(AufnahmeImProzess, RatenListenerKommenUndGehenMitDerSitzung) {
  // Runs the scheduled rate change once with a rebuild that succeeds and once with a rebuild whose
  // device start fails.
  struct Fall {
    const char* name;
    const char* aufruffehler;
    bool scheitert;
  };
  // "nummer": 2 lets the second AudioDeviceStart fail, which is the rebuild's, after the first
  // session has started normally.
  const Fall faelle[] = {
      {"Neuaufbau gelingt", "[]", false},
      {"Neuaufbau scheitert", R"([{"aufruf": "AudioDeviceStart", "nummer": 2, "status": "nope"}])", true},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    // The aufruffehler array of the case is spliced into the patch text, next to a schedule entry
    // that changes device 50 to 44100 Hz at 100 ms.
    auto system = simulieren(std::string(R"({"zeitplan": [{"ms": 100, "aktion": "rate", "geraet": 50, "rate": 44100}],
                                             "aufruffehler": )") +
                                 fall.aufruffehler + "}",
                             {.handgesteuerteZeit = true});
    plattform_ = simulation::plattformVon(system);
    // Atomic because the callback may run on a thread other than the test's; -1 means it has not
    // been called yet.
    std::atomic<int> abbruch{-1};
    auto aufnahme = erzeugen({}, {}, [&abbruch](std::int32_t code) { abbruch = code; });

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(aufnahme->starten().ok());
    EXPECT_EQ(system->listenerAnzahl(), 3u);
    // Moving the clock to 100 ms fires the rate change, which starts the rebuild.
    system->zeitSetzen(100);
    if (fall.scheitert) {
      // A failed rebuild ends the session through the callback with code 2.
      ASSERT_TRUE(test::warteBis([&] { return abbruch == 2; }));
      // Only the default-output-device listener is left; the end removes it.
      EXPECT_EQ(system->listenerAnzahl(), 1u);
    } else {
      // The new session starts its device last, after its listeners: the old
      // session's are gone by then, or there would be five.
      ASSERT_TRUE(test::warteBis([&] { return system->aufrufe(Aufruf::AudioDeviceStart) == 2; }));
      // Three listeners again: the new session's two rate listeners and the one on the default
      // output device.
      EXPECT_EQ(system->listenerAnzahl(), 3u);
    }
    aufnahme->beenden();
    const std::string fehlerAusgabe = ::testing::internal::GetCapturedStderr();

    // In both cases every listener is gone after beenden().
    EXPECT_EQ(system->listenerAnzahl(), 0u);
    EXPECT_TRUE(system->aggregate().empty());
    // Two aggregate devices are created in both cases: the first session's and the rebuild's.
    EXPECT_EQ(system->aufrufe(Aufruf::AudioHardwareCreateAggregateDevice), 2u);
    EXPECT_EQ(fehlerAusgabe.find(R"("art":"warnung")"), std::string::npos) << fehlerAusgabe;
    // The rebuild's failure, named by the call that failed, appears on standard error only in the
    // failing case.
    EXPECT_EQ(fehlerAusgabe.find(R"(Neuaufbau (geraet): AudioDeviceStart)") != std::string::npos, fall.scheitert)
        << fehlerAusgabe;
  }
}

}  // namespace
}  // namespace zavren
