// The watcher's engine against a hand-driven audio system: polls are run
// directly, and what they write on descriptors 1 and 2 is caught in pipes.
#include "watch/mikrofon_erkennung.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "cli/haupt_bundle.h"
#include "output/json.h"
#include "watch/falsches_audiosystem.h"

namespace zavren {
namespace {

using test::FalscherProzess;

constexpr const char* kLeer = R"({"art":"mikrofon","prozesse":[]})";
constexpr const char* kEigenerPfad = "/opt/zavren/zavren-audio";

// Pids of the made-up processes: above the kernel's largest pid, so that
// none of them is ever the test's own.
constexpr pid_t p(pid_t n) { return 5'000'000 + n; }

struct Mitschnitt {
  std::string aus;
  std::string err;
};

class MikrofonErkennungTest : public ::testing::Test {
 protected:
  // Ignoring SIGPIPE makes a write into a pipe with no reader fail with an error instead of ending
  // the test process, which the `leserWeg` captures depend on. The own pid is mapped to
  // kEigenerPfad before installieren so the fake identity knows it from the first poll.
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    system_.identitaet->pfade[::getpid()] = kEigenerPfad;
    system_.installieren();
    // Both pipes are non-blocking so that lies stops at an empty pipe; the write ends stay open in
    // the fixture, so a blocking read would never see end of file.
    ASSERT_EQ(::pipe2(aus_, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(::pipe2(err_, O_CLOEXEC | O_NONBLOCK), 0);
  }
  // The extra pipe of a `leserWeg` capture is closed inside mitschneiden, so only these four
  // remain.
  void TearDown() override {
    for (int fd : {aus_[0], aus_[1], err_[0], err_[1]}) ::close(fd);
  }

  // Each engine polls with interval 1000, ignores the given pids and bundle prefixes, and reports
  // aborts by appending the code to abbrueche_ instead of ending the process, so tests can check
  // both the code and that it came only once.
  std::shared_ptr<MikrofonErkennung> erkennung(std::vector<pid_t> pids = {}, std::vector<std::string> praefixe = {}) {
    return std::make_shared<MikrofonErkennung>(*system_.hal, *system_.identitaet, 1000, pids, std::move(praefixe),
                                               [this](std::int32_t code) { abbrueche_.push_back(code); });
  }

  // Runs `f` with descriptors 1 and 2 on the fixture's pipes (or descriptor
  // 1 on a pipe nobody reads any more) and returns what it wrote. The test
  // runner's own output stays untouched outside `f`.
  Mitschnitt mitschneiden(const std::function<void()>& f, bool leserWeg = false) {
    // Flushing first keeps output the runner buffered earlier from landing in the pipes once
    // descriptors 1 and 2 are swapped.
    std::fflush(stdout);
    std::fflush(stderr);
    // Copies of the original descriptors, restored after `f` so the runner writes to its real
    // output again.
    const int altAus = ::dup(1), altErr = ::dup(2);
    // Stays at -1 unless `leserWeg` is set, so the close loop below skips it.
    int weg[2] = {-1, -1};
    // The read end is closed at once, so any write to descriptor 1 fails with a broken-pipe error
    // rather than being buffered.
    if (leserWeg) {
      EXPECT_EQ(::pipe(weg), 0);
      ::close(weg[0]);
      ::dup2(weg[1], 1);
    } else {
      ::dup2(aus_[1], 1);
    }
    ::dup2(err_[1], 2);
    // A failed ASSERT inside `f` returns only from the lambda, so the descriptors are still
    // restored below.
    f();
    ::dup2(altAus, 1);
    ::dup2(altErr, 2);
    // Closing weg[1] drops the last write end of the unread pipe; aus_ and err_ stay open for the
    // next capture.
    for (int fd : {altAus, altErr, weg[1]})
      if (fd >= 0) ::close(fd);
    // Draining both pipes here means each capture starts from empty pipes.
    return {lies(aus_[0]), lies(err_[0])};
  }

  // A single poll through abfragenUndMelden, whose status must be ok, unlike tick, whose outcome
  // shows only in the output and in abbrueche_.
  Mitschnitt abfrage(MikrofonErkennung& e, bool leserWeg = false) {
    return mitschneiden([&] { ASSERT_TRUE(e.abfragenUndMelden().ok()); }, leserWeg);
  }
  Mitschnitt tick(MikrofonErkennung& e) {
    return mitschneiden([&] { e.timerSchritt(); });
  }

  // Reads until read returns 0 or -1; on these non-blocking pipes an empty pipe yields -1, which
  // ends the loop with whatever was gathered.
  static std::string lies(int fd) {
    std::string s;
    char puffer[4096];
    ssize_t n;
    while ((n = ::read(fd, puffer, sizeof puffer)) > 0) s.append(puffer, static_cast<size_t>(n));
    return s;
  }

  // Adds a fake process object with input set and no property errors; each call takes a new object
  // ID, so two calls with one pid give two objects.
  void eingabe(pid_t pid, std::optional<std::string> bundle = std::nullopt) {
    system_.hal->prozesse.push_back(FalscherProzess{naechstesObjekt_++, pid, std::move(bundle), true, false, {}});
  }

  test::FalschesAudiosystem system_;
  // Codes passed to the abort callback, in the order of the calls.
  std::vector<std::int32_t> abbrueche_;
  // Starts at 100, above the object IDs that tests pick by hand (7, 8, 9, 20).
  AudioObjectID naechstesObjekt_ = 100;
  int aus_[2] = {-1, -1};
  int err_[2] = {-1, -1};
};

// Builds an expected entry with keys in the order pid, bundle, name, app_bundle; an absent bundle
// becomes JSON null.
JSON eintrag(std::int64_t pid, std::optional<std::string> bundle, std::string name,
             std::optional<std::string> appBundle) {
  return JSON::objekt({{"pid", JSON::zahl(pid)},
                       {"bundle", JSON::textOderNull(bundle)},
                       {"name", JSON::text(std::move(name))},
                       {"app_bundle", JSON::textOderNull(appBundle)}});
}

// The expected line is compared byte for byte, so the key order and the trailing newline must
// match what the watcher writes.
std::string zeile(JSON::Liste eintraege) {
  return JSON::objekt({{"art", JSON::text("mikrofon")}, {"prozesse", JSON::liste(std::move(eintraege))}}).kodiert() +
         "\n";
}

// The player's fourth field is false, so it does not count as recording: the first poll writes the
// empty line and identical later polls write nothing.
TEST_F(MikrofonErkennungTest, OhneMikrofonNutzerEineLeereZeileUndDannNichtsMehr) {
  system_.hal->prozesse.push_back(FalscherProzess{7, p(300), "com.spieler", false, true, {}});
  auto e = erkennung();
  EXPECT_EQ(abfrage(*e).aus, std::string(kLeer) + "\n");
  EXPECT_EQ(abfrage(*e).aus, "");
  EXPECT_EQ(abfrage(*e).aus, "");
}

// Entries come sorted by pid: p(12) < p(501) < p(700). The helper p(501) takes the name and bundle
// of its parent app p(500); p(12) has no bundle and takes its name from namen; p(700) has neither
// app nor name, so its bundle doubles as name.
TEST_F(MikrofonErkennungTest, NurEingabeNachPidSortiertHelferUnterSeinerApp) {
  auto& id = *system_.identitaet;
  // The quotes and non-ASCII letters check that the name is escaped and encoded like the expected
  // line.
  id.app(p(500), "com.beispiel.konferenz", "Konferenz \"Beta\" – Zoë");
  id.eltern[p(501)] = p(500);
  id.namen[p(12)] = "sprachdienst";
  eingabe(p(700), "com.c");
  system_.hal->prozesse.push_back(FalscherProzess{8, p(12), std::nullopt, true, true, {}});
  system_.hal->prozesse.push_back(FalscherProzess{9, p(300), "com.spieler", false, true, {}});
  eingabe(p(501), "com.beispiel.konferenz.helper.Audio");

  auto e = erkennung();
  EXPECT_EQ(abfrage(*e).aus,
            zeile({eintrag(p(12), std::nullopt, "sprachdienst", std::nullopt),
                   eintrag(p(501), "com.beispiel.konferenz.helper.Audio", "Konferenz \"Beta\" – Zoë",
                           "com.beispiel.konferenz"),
                   eintrag(p(700), "com.c", "com.c", std::nullopt)}));
}

// The two objects of pid 42 keep their list order (com.b before com.a), so only the pid decides
// the order.
TEST_F(MikrofonErkennungTest, ZweiObjekteMitEinerPidInSchnappschussReihenfolge) {
  eingabe(p(42), "com.b");
  eingabe(p(42), "com.a");
  eingabe(p(7), "com.z");
  auto e = erkennung();
  EXPECT_EQ(abfrage(*e).aus, zeile({eintrag(p(7), "com.z", "com.z", std::nullopt),
                                    eintrag(p(42), "com.b", "com.b", std::nullopt),
                                    eintrag(p(42), "com.a", "com.a", std::nullopt)}));
}

// One drop rule case; `verworfen` says whether the process must be absent from the line.
struct VerwerfenFall {
  const char* name;
  pid_t pid;  // 0: the test's own pid
  std::optional<std::string> bundle;
  std::vector<pid_t> ignoriertePIDs;
  std::vector<std::string> praefixe;
  bool verworfen;
};

class VerwerfenTest : public MikrofonErkennungTest, public ::testing::WithParamInterface<VerwerfenFall> {};

// Processes known to every case: an application (500) with a helper (501),
// an application carrying the tool's own bundle identifier (602) with a
// helper (601), a process of another executable (600), another instance
// of the tool's own executable (603), and a host that is no application
// (800, a child of pid 1) with a child (801) and a grandchild (802).
TEST_P(VerwerfenTest, Regel) {
  const auto& fall = GetParam();
  // Both the app 602 and the "EIGEN" bundles use this value, so the cases work whether or not the
  // test binary has a main bundle.
  const std::string eigenes = hauptBundleKennung().value_or("com.zavrenstack.zavren-audio");
  auto& id = *system_.identitaet;
  id.app(p(500), "com.beispiel.konferenz", "Konferenz");
  id.eltern[p(501)] = p(500);
  id.app(p(602), eigenes, "zavren-audio");
  id.eltern[p(601)] = p(602);
  id.pfade[p(600)] = "/usr/bin/anderes";
  id.pfade[p(603)] = kEigenerPfad;
  id.eltern[p(800)] = 1;
  id.eltern[p(801)] = p(800);
  id.eltern[p(802)] = p(801);

  // Pid 0 stands for the test's own pid, which SetUp registered with kEigenerPfad.
  const pid_t pid = fall.pid == 0 ? ::getpid() : fall.pid;
  std::optional<std::string> bundle = fall.bundle;
  // "EIGEN.helper" becomes the own bundle identifier plus ".helper"; substr(5) removes the five
  // marker letters.
  if (bundle && bundle->starts_with("EIGEN")) bundle = eigenes + bundle->substr(5);
  eingabe(pid, bundle);
  eingabe(p(1000), "com.bleibt");  // never dropped: the line always shows the poll ran

  auto e = erkennung(fall.ignoriertePIDs, fall.praefixe);
  const std::string aus = abfrage(*e).aus;
  // The trailing comma keeps a pid from matching a longer pid that begins with the same digits.
  EXPECT_NE(aus.find(R"("pid":)" + std::to_string(p(1000)) + ","), std::string::npos) << aus;
  const bool gezeigt = aus.find("\"pid\":" + std::to_string(pid) + ",") != std::string::npos;
  EXPECT_EQ(gezeigt, !fall.verworfen) << aus;
  // Dropped processes stay active keys of the cache.
  EXPECT_EQ(e->cacheGroesse(), 2u);
}

// Worked cases: ignoring 500 drops its helper 501 through its origin app; ignoring 802 keeps its
// parent 801, because only descendants go along; ignoring pid 1 keeps 802 even though its chain of
// parents reaches 1; a prefix counts only at the start of a bundle and with matching case.
INSTANTIATE_TEST_SUITE_P(
    MikrofonErkennung, VerwerfenTest,
    ::testing::Values(
        VerwerfenFall{"EigenePid", 0, "com.irgendwas", {}, {}, true},
        VerwerfenFall{"IgnoriertePid", p(600), "com.x", {p(600)}, {}, true},
        VerwerfenFall{"AndereIgnoriertePid", p(600), "com.x", {p(601)}, {}, false},
        VerwerfenFall{"PidDerHerkunftsAppIgnoriert", p(501), "com.beispiel.konferenz.helper", {p(500)}, {}, true},
        VerwerfenFall{"PraefixAufEigenemBundle", p(600), "org.werkzeug.aufnahme", {}, {"net.x", "org.werkzeug"}, true},
        VerwerfenFall{"PraefixNurAufAppBundle", p(501), "net.fremd.dienst", {}, {"com.beispiel"}, true},
        VerwerfenFall{"PraefixUnterscheidetGrossUndKlein", p(600), "com.beispiel.x", {}, {"Com.Beispiel"}, false},
        VerwerfenFall{"PraefixMittenImBundleZaehltNicht", p(600), "net.com.beispiel", {}, {"com.beispiel"}, false},
        VerwerfenFall{"EigenesBundleAlsPraefix", p(600), "EIGEN.helper", {}, {}, true},
        VerwerfenFall{"EigenesBundleAlsAppBundle", p(601), std::nullopt, {}, {}, true},
        VerwerfenFall{"AndereInstanzDerselbenDatei", p(603), std::nullopt, {}, {}, true},
        VerwerfenFall{"AndereDatei", p(600), std::nullopt, {}, {}, false},
        VerwerfenFall{"KindDerIgnoriertenPid", p(801), std::nullopt, {p(800)}, {}, true},
        VerwerfenFall{"EnkelDerIgnoriertenPid", p(802), std::nullopt, {p(700), p(800)}, {}, true},
        VerwerfenFall{"ElternteilDerIgnoriertenPid", p(801), std::nullopt, {p(802)}, {}, false},
        VerwerfenFall{"Pid1NimmtKeineNachkommenMit", p(802), std::nullopt, {1}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MikrofonErkennungTest, JederUebersprungTextWarntEinmal) {
  // The last field maps a property to the status its read returns, here -50 for the input flag.
  FalscherProzess kaputt{20, p(20), "com.kaputt", true, false, {{kAudioProcessPropertyIsRunningInput, -50}}};
  system_.hal->prozesse.push_back(kaputt);
  eingabe(p(21), "com.heil");
  auto e = erkennung();

  // Warnings go to descriptor 2 as JSON lines, while the skipped process is simply left out of the
  // line on descriptor 1.
  const std::string warnung50 =
      R"j({"art":"warnung","code":"core_audio","detail":"Prozess übersprungen: IsRunningInput: OSStatus -50 (-50)"})j"
      "\n";
  auto erste = abfrage(*e);
  EXPECT_EQ(erste.err, warnung50);
  EXPECT_EQ(erste.aus, zeile({eintrag(p(21), "com.heil", "com.heil", std::nullopt)}));
  EXPECT_EQ(abfrage(*e).err, "");
  EXPECT_EQ(abfrage(*e).err, "");

  // The same process with another status is another text.
  system_.hal->prozesse[0].fehler = {{kAudioProcessPropertyIsRunningInput, kAudioHardwareUnspecifiedError}};
  EXPECT_EQ(abfrage(*e).err,
            R"j({"art":"warnung","code":"core_audio","detail":"Prozess übersprungen: IsRunningInput: OSStatus 2003329396 ('what')"})j"
            "\n");
  // Texts seen before stay reported, even after a pause.
  system_.hal->prozesse[0].fehler = {{kAudioProcessPropertyIsRunningInput, -50}};
  // Back at -50 nothing is written, even though a poll with another text came in between.
  EXPECT_EQ(abfrage(*e).err, "");
  // A process that vanished mid-snapshot goes unmentioned.
  system_.hal->prozesse[0].fehler = {{kAudioProcessPropertyPID, kAudioHardwareBadObjectError}};
  EXPECT_EQ(abfrage(*e).err, "");
}

// Four consecutive list failures stay silent; the fifth writes an error line to descriptor 1 and
// aborts with code 2.
TEST_F(MikrofonErkennungTest, VierFehlschlaegeStillDerFuenfteBeendetMitCode2) {
  eingabe(p(31), "com.a");
  auto e = erkennung();
  ASSERT_EQ(tick(*e).aus, zeile({eintrag(p(31), "com.a", "com.a", std::nullopt)}));

  auto& hal = *system_.hal;
  // Sets the list error and runs four failing ticks, each of which must write nothing at all.
  auto viermal = [&] {
    hal.listenFehler = kAudioHardwareNotRunningError;
    for (int i = 0; i < 4; ++i) {
      auto m = tick(*e);
      EXPECT_EQ(m.aus + m.err, "") << "Fehlschlag " << i + 1;
    }
  };
  viermal();
  // A failed poll leaves the cache alone.
  EXPECT_EQ(e->cacheGroesse(), 1u);
  hal.listenFehler = 0;
  EXPECT_EQ(tick(*e).aus, "");  // success resets the count; the line is unchanged
  // Eight failures in all, but never five in a row, so there is no abort yet.
  viermal();
  EXPECT_TRUE(abbrueche_.empty());

  // Fifth failure in a row after the second run of four.
  auto fuenfter = tick(*e);
  EXPECT_EQ(fuenfter.aus,
            R"j({"art":"fehler","code":"core_audio","detail":"ProcessObjectList (Größe): OSStatus 1937010544 ('stop') (5× in Folge)"})j"
            "\n");
  EXPECT_EQ(fuenfter.err, "");
  EXPECT_EQ(abbrueche_, std::vector<std::int32_t>{2});

  // Ticks already queued behind the abort do nothing.
  hal.listenFehler = 0;
  eingabe(p(32), "com.b");
  auto danach = tick(*e);
  EXPECT_EQ(danach.aus + danach.err, "");
  EXPECT_EQ(abbrueche_, std::vector<std::int32_t>{2});
}

// A closed reader is noticed only when a write is tried, and a write happens only when the line
// changes.
TEST_F(MikrofonErkennungTest, GeschlosseneAusgabeBeendetMitCode0ErstBeiDerNaechstenAenderung) {
  eingabe(p(31), "com.a");
  auto e = erkennung();
  ASSERT_EQ(tick(*e).aus, zeile({eintrag(p(31), "com.a", "com.a", std::nullopt)}));

  mitschneiden([&] { e->timerSchritt(); }, /*leserWeg=*/true);
  EXPECT_TRUE(abbrueche_.empty()) << "unchanged line: nothing written, nothing noticed";

  // Adding a second recording process changes the line, so this tick writes, fails and aborts with
  // code 0.
  eingabe(32, "com.b");
  mitschneiden([&] { e->timerSchritt(); }, /*leserWeg=*/true);
  EXPECT_EQ(abbrueche_, std::vector<std::int32_t>{0});
  // A further tick after the abort does not call the callback again.
  mitschneiden([&] { e->timerSchritt(); }, /*leserWeg=*/true);
  EXPECT_EQ(abbrueche_, std::vector<std::int32_t>{0});
}

// The origin of a recording helper is resolved once and kept until a poll no longer sees it
// recording.
TEST_F(MikrofonErkennungTest, HerkunftBleibtGespeichertSolangeDieEingabeLaeuft) {
  auto& id = *system_.identitaet;
  id.app(p(500), "com.beispiel.konferenz", "Konferenz");
  id.eltern[p(501)] = p(500);
  eingabe(p(501), "com.beispiel.konferenz.helper");
  auto e = erkennung();
  EXPECT_EQ(abfrage(*e).aus, zeile({eintrag(p(501), "com.beispiel.konferenz.helper", "Konferenz",
                                            "com.beispiel.konferenz")}));

  // A renamed application goes unnoticed while its helper keeps recording,
  // and nothing is resolved again.
  id.apps[p(500)].localizedName = "Konferenz Neu";
  // appAnfragen counts app lookups; an unchanged count shows that the second poll used the kept
  // origin.
  const int anfragen = id.appAnfragen;
  EXPECT_EQ(abfrage(*e).aus, "");
  EXPECT_EQ(id.appAnfragen, anfragen);

  // One poll without input forgets the origin; the next resolves it anew.
  system_.hal->prozesse[0].eingabe = false;
  EXPECT_EQ(abfrage(*e).aus, std::string(kLeer) + "\n");
  // The cache empties as soon as no process records.
  EXPECT_EQ(e->cacheGroesse(), 0u);
  system_.hal->prozesse[0].eingabe = true;
  EXPECT_EQ(abfrage(*e).aus, zeile({eintrag(p(501), "com.beispiel.konferenz.helper", "Konferenz Neu",
                                            "com.beispiel.konferenz")}));
}

// Descent from an ignored pid is kept per process object for as long as that object records, even
// if its parents change.
TEST_F(MikrofonErkennungTest, AbstammungGiltJeProzessObjektSolangeEsAufnimmt) {
  auto& id = *system_.identitaet;
  id.eltern[p(801)] = p(800);
  eingabe(p(900), "com.bleibt");
  auto e = erkennung({p(800)});
  EXPECT_EQ(abfrage(*e).aus, zeile({eintrag(p(900), "com.bleibt", "com.bleibt", std::nullopt)}));

  // The ignored host's child starts recording while the watcher runs.
  eingabe(p(801));
  EXPECT_EQ(abfrage(*e).aus, "");

  // Its parent ends and pid 1 adopts it: still the host's recorder.
  id.eltern[p(801)] = 1;
  EXPECT_EQ(abfrage(*e).aus, "");

  // An unrelated process takes the pid over, with an object of its own.
  system_.hal->prozesse.pop_back();
  eingabe(p(801));
  EXPECT_EQ(abfrage(*e).aus, zeile({eintrag(p(801), std::nullopt, std::to_string(p(801)), std::nullopt),
                                    eintrag(p(900), "com.bleibt", "com.bleibt", std::nullopt)}));
}

// When the first poll fails, starten returns the error, writes nothing, starts no timer and does
// not abort.
TEST_F(MikrofonErkennungTest, StartenMitFehlschlagendemErstenAbrufStartetNichts) {
  system_.hal->listenFehler = kAudioHardwareNotRunningError;
  auto e = erkennung();
  Mitschnitt m = mitschneiden([&] {
    auto r = e->starten();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler().description(), "ProcessObjectList (Größe): OSStatus 1937010544 ('stop')");
  });
  EXPECT_EQ(m.aus + m.err, "") << "the runner reports a failed start, not the watcher";
  EXPECT_FALSE(e->laeuft());
  EXPECT_TRUE(abbrueche_.empty());
}

// starten writes the first line itself; stoppen may be called twice without harm.
TEST_F(MikrofonErkennungTest, StartenGibtDieErsteZeileAusUndStoppenIstWiederholbar) {
  auto e = erkennung();
  Mitschnitt m = mitschneiden([&] { ASSERT_TRUE(e->starten().ok()); });
  EXPECT_EQ(m.aus, std::string(kLeer) + "\n");
  EXPECT_TRUE(e->laeuft());
  e->stoppen();
  EXPECT_FALSE(e->laeuft());
  e->stoppen();
  EXPECT_FALSE(e->laeuft());
  EXPECT_TRUE(abbrueche_.empty());
}

// When the first line cannot be written, starten still returns ok but starts no timer and aborts
// with code 0.
TEST_F(MikrofonErkennungTest, ErsteZeileNichtGeschriebenStartetKeinenTimer) {
  auto e = erkennung();
  mitschneiden([&] { ASSERT_TRUE(e->starten().ok()); }, /*leserWeg=*/true);
  EXPECT_FALSE(e->laeuft());
  EXPECT_EQ(abbrueche_, std::vector<std::int32_t>{0});
}

// The margin is a tenth of the interval, at least 10 ms: 1000 gives 100, 50 gives 5 and so 10, 109
// gives 10 after integer division, 110 gives 11.
TEST(Spielraum, EinZehntelDesIntervallsMindestens10Ms) {
  struct Fall {
    std::int64_t intervall, spielraum;
  };
  for (auto [intervall, spielraum] : {Fall{100, 10}, Fall{1000, 100}, Fall{60000, 6000}, Fall{50, 10}, Fall{109, 10},
                                      Fall{110, 11}})
    EXPECT_EQ(spielraumMs(intervall), spielraum) << intervall;
}

}  // namespace
}  // namespace zavren
