// `watch` as the host sees it: the real binary against scenarios of the
// simulated audio system (tests/watch/szenarien/), polling every 100 ms.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hilfen/prozess.h"

namespace zavren::test {
namespace {

constexpr const char* kLeer = R"j({"art":"mikrofon","prozesse":[]})j";

ProzessOptionen optionen(const std::string& szenario, std::vector<std::string> extra = {}) {
  ProzessOptionen o;
  o.argumente = {"watch", "--intervall-ms", "100"};
  o.argumente.insert(o.argumente.end(), extra.begin(), extra.end());
  o.umgebung["ZAVREN_AUDIO_SIMULATION"] = quelle("tests/watch/szenarien/" + szenario);
  return o;
}

bool hatZeilen(const Prozess& p, std::size_t n) { return p.ausgabeZeilen().size() >= n; }

std::size_t anzahl(const std::vector<std::string>& zeilen, const std::string& zeile) {
  return static_cast<std::size_t>(std::count(zeilen.begin(), zeilen.end(), zeile));
}

// Ends a watch that still runs and expects the orderly code 0.
void beenden(Prozess& p) {
  p.signal(SIGTERM);
  EXPECT_EQ(p.warteAufEnde(), 0);
}

TEST(WatchBefehl, OhneMikrofonNutzerGenauDieLeereZeile) {
  Prozess p(binaer(), optionen("leer.json"));
  ASSERT_TRUE(warteBis([&] { return hatZeilen(p, 1); }));
  EXPECT_EQ(p.ausgabeZeilen().front(), kLeer);
  beenden(p);
  EXPECT_EQ(p.ausgabe(), std::string(kLeer) + "\n") << "identical polls print nothing";
  EXPECT_EQ(p.fehlerAusgabe(), "");
}

TEST(WatchBefehl, HelferUnterSeinerAppZweiObjekteEinerPidInListenfolge) {
  Prozess p(binaer(), optionen("helfer.json"));
  ASSERT_TRUE(warteBis([&] { return hatZeilen(p, 1); }));
  EXPECT_EQ(p.ausgabeZeilen().front(),
            R"j({"art":"mikrofon","prozesse":[)j"
            R"j({"pid":5000201,"bundle":"com.beispiel.konferenz.helper.Audio","name":"Konferenz","app_bundle":"com.beispiel.konferenz"},)j"
            R"j({"pid":5000300,"bundle":"com.zwei.b","name":"com.zwei.b","app_bundle":null},)j"
            R"j({"pid":5000300,"bundle":"com.zwei.a","name":"com.zwei.a","app_bundle":null}]})j");
  beenden(p);
}

// Each process of the scenario falls under one drop rule, in the order the
// rules are tested, except 5000461: a rule that fails lets its process into
// the line.
TEST(WatchBefehl, JedeVerwerfenRegel) {
  Prozess p(binaer(), optionen("verwerfen.json", {"--ignoriere-pid", "5000401", "--ignoriere-pid", "5000410",
                                                  "--ignoriere-bundle-praefix", "org.ignoriert",
                                                  "--ignoriere-bundle-praefix", "com.versteckt"}));
  ASSERT_TRUE(warteBis([&] { return hatZeilen(p, 1); }));
  EXPECT_EQ(p.ausgabeZeilen().front(),
            R"j({"art":"mikrofon","prozesse":[{"pid":5000461,"bundle":"com.bleibt","name":"com.bleibt","app_bundle":null}]})j");
  beenden(p);
}

// An ignored pid takes along every process whose chain of parents reaches
// it: the host's child that records from the start and its grandchild that
// starts at 1 s (tests/watch/szenarien/nachkommen.json). The stranger who
// starts at 1.5 s marks a poll that saw the grandchild too.
TEST(WatchBefehl, IgnoriertePidNimmtIhreNachkommenMit) {
  const std::map<pid_t, std::string> eintraege = {
      {5000801, R"j({"pid":5000801,"bundle":null,"name":"chromium","app_bundle":null})j"},
      {5000802, R"j({"pid":5000802,"bundle":null,"name":"chromium","app_bundle":null})j"},
      {5000900, R"j({"pid":5000900,"bundle":"com.beispiel.diktat","name":"com.beispiel.diktat","app_bundle":null})j"},
      {5000950, R"j({"pid":5000950,"bundle":null,"name":"kreis-a","app_bundle":null})j"},
      {5000960, R"j({"pid":5000960,"bundle":"com.spaeter","name":"com.spaeter","app_bundle":null})j"},
  };
  struct Fall {
    const char* name;
    std::vector<std::string> argumente;
    std::vector<pid_t> gemeldet;  // in the last line; the others never appear
  };
  const Fall faelle[] = {
      {"ohne Ausschluss", {}, {5000801, 5000802, 5000900, 5000950, 5000960}},
      {"Gastgeber", {"--ignoriere-pid", "5000800"}, {5000900, 5000950, 5000960}},
      {"Kind", {"--ignoriere-pid", "5000801"}, {5000900, 5000950, 5000960}},
      {"Enkel", {"--ignoriere-pid", "5000802"}, {5000801, 5000900, 5000950, 5000960}},
      {"pid 1", {"--ignoriere-pid", "1"}, {5000801, 5000802, 5000900, 5000950, 5000960}},
  };
  // All at once: each waits for the stranger at 1.5 s.
  std::vector<std::unique_ptr<Prozess>> laeufe;
  for (const Fall& fall : faelle)
    laeufe.push_back(std::make_unique<Prozess>(binaer(), optionen("nachkommen.json", fall.argumente)));

  for (std::size_t i = 0; i < laeufe.size(); ++i) {
    const Fall& fall = faelle[i];
    Prozess& p = *laeufe[i];
    SCOPED_TRACE(fall.name);
    ASSERT_TRUE(warteBis([&] { return p.ausgabe().find("\"pid\":5000960,") != std::string::npos; })) << p.ausgabe();
    beenden(p);
    std::string letzte = R"j({"art":"mikrofon","prozesse":[)j";
    for (pid_t pid : fall.gemeldet) letzte += (letzte.back() == '[' ? "" : ",") + eintraege.at(pid);
    letzte += "]}";
    const auto zeilen = p.ausgabeZeilen();
    ASSERT_FALSE(zeilen.empty());
    EXPECT_EQ(zeilen.back(), letzte);
    for (const auto& [pid, eintrag] : eintraege) {
      if (std::find(fall.gemeldet.begin(), fall.gemeldet.end(), pid) != fall.gemeldet.end()) continue;
      for (const auto& zeile : zeilen) EXPECT_EQ(zeile.find(eintrag), std::string::npos) << zeile;
    }
    EXPECT_EQ(p.fehlerAusgabe(), "");
  }
}

TEST(WatchBefehl, EineWarnungJeUebersprungText) {
  const std::string warnung50 =
      R"j({"art":"warnung","code":"core_audio","detail":"Prozess übersprungen: IsRunningInput: OSStatus -50 (-50)"})j";
  const std::string warnungWhat =
      R"j({"art":"warnung","code":"core_audio","detail":"Prozess übersprungen: IsRunningInput: OSStatus 2003329396 ('what')"})j";
  Prozess p(binaer(), optionen("warnungen.json"));
  ASSERT_TRUE(warteBis([&] { return anzahl(p.fehlerZeilen(), warnungWhat) == 1; }));
  beenden(p);
  EXPECT_EQ(p.fehlerZeilen(), (std::vector<std::string>{warnung50, warnungWhat}));
  EXPECT_EQ(p.ausgabeZeilen(), std::vector<std::string>{
                                   R"j({"art":"mikrofon","prozesse":[{"pid":5000501,"bundle":"com.heil","name":"com.heil","app_bundle":null}]})j"});
}

TEST(WatchBefehl, VierFehlschlaegeInFolgeLassenEsWeiterlaufen) {
  // The four failures are counted by the simulated system, not timed: the
  // recording that starts later shows up only if the watcher survived them.
  Prozess p(binaer(), optionen("vier_fehler.json"));
  ASSERT_TRUE(warteBis([&] { return hatZeilen(p, 2); }));
  EXPECT_EQ(p.ausgabeZeilen(),
            (std::vector<std::string>{
                kLeer,
                R"j({"art":"mikrofon","prozesse":[{"pid":5000600,"bundle":"com.spaeter","name":"com.spaeter","app_bundle":null}]})j"}));
  beenden(p);
  EXPECT_EQ(p.fehlerAusgabe(), "");
}

TEST(WatchBefehl, FuenfFehlschlaegeInFolgeBeendenMitCode2) {
  Prozess p(binaer(), optionen("fuenf_fehler.json"));
  EXPECT_EQ(p.warteAufEnde(), 2);
  EXPECT_EQ(p.ausgabeZeilen(),
            (std::vector<std::string>{
                R"j({"art":"mikrofon","prozesse":[{"pid":5000700,"bundle":"com.a","name":"com.a","app_bundle":null}]})j",
                R"j({"art":"fehler","code":"core_audio","detail":"ProcessObjectList (Größe): OSStatus -50 (-50) (5× in Folge)"})j"}));
  EXPECT_EQ(p.fehlerAusgabe(), "");
}

TEST(WatchBefehl, StartFehlschlagAufStandardausgabeMitCode2) {
  struct Fall {
    const char* name;
    const char* szenario;  // nullptr: no audio system at all
    std::string zeile;
  };
  const std::vector<Fall> faelle = {
      {"erste Abfrage scheitert", "start_fehler.json",
       R"j({"art":"fehler","code":"core_audio","detail":"ProcessObjectList: OSStatus 560492391 ('!hog')"})j"},
      {"kein Audiosystem", nullptr,
       R"j({"art":"fehler","code":"core_audio","detail":"ProcessObjectList (Größe): OSStatus 1937010544 ('stop')"})j"},
      {"Szenario fehlt", "gibt_es_nicht.json",
       R"j({"art":"fehler","code":"simulation","detail":"Szenario )j" + quelle("tests/watch/szenarien/gibt_es_nicht.json") +
           R"j(: Datei nicht gefunden"})j"},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    ProzessOptionen o = optionen(fall.szenario ? fall.szenario : "leer.json");
    if (!fall.szenario) {
      o.umgebung.erase("ZAVREN_AUDIO_SIMULATION");
      o.ohne = {"ZAVREN_AUDIO_SIMULATION"};
    }
    Lauf lauf = ausfuehren(binaer(), o);
    EXPECT_EQ(lauf.code, 2);
    EXPECT_EQ(lauf.ausgabe, fall.zeile + "\n");
    EXPECT_EQ(lauf.fehler, "");
  }
}

TEST(WatchBefehl, VomLeserGeschlosseneAusgabeEndetMitCode0BeiDerNaechstenAenderung) {
  // The recording toggles every 300 ms, so a change follows whenever the
  // reader goes away.
  Prozess p(binaer(), optionen("wechselnd.json"));
  ASSERT_TRUE(warteBis([&] { return hatZeilen(p, 1); }));
  p.ausgabeLeserSchliessen();
  EXPECT_EQ(p.warteAufEnde(), 0);
  EXPECT_EQ(p.fehlerAusgabe(), "");
}

TEST(WatchBefehl, SignaleUndEndeDerEingabeBeendenMitCode0) {
  struct Fall {
    const char* name;
    int signal;  // 0: close the standard-input pipe instead
  };
  for (const Fall& fall : {Fall{"SIGTERM", SIGTERM}, Fall{"SIGINT", SIGINT}, Fall{"SIGHUP", SIGHUP},
                           Fall{"Eingabe geschlossen", 0}}) {
    SCOPED_TRACE(fall.name);
    Prozess p(binaer(), optionen("wechselnd.json"));
    // The first line comes from the first poll, after the lifecycle is in place.
    ASSERT_TRUE(warteBis([&] { return hatZeilen(p, 1); }));
    if (fall.signal != 0) {
      p.signal(fall.signal);
    } else {
      p.eingabeSchreiben("wird gelesen und verworfen\n");
      p.eingabeSchliessen();
    }
    EXPECT_EQ(p.warteAufEnde(), 0);
    EXPECT_EQ(p.fehlerAusgabe(), "");
  }
}

}  // namespace
}  // namespace zavren::test
