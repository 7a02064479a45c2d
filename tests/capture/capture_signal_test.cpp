// `capture` and the host's signals: started with signals blocked or ignored
// in what it inherits, asked to end while its first session build hangs, and
// asked for a rebuild before its session runs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_lauf.h"
#include "lifecycle/startumgebung.h"

namespace zavren::test {
namespace {

std::unique_ptr<Prozess> captureStarten(const Szenario& szenario, const Vorbelastung& v = {}) {
  auto o = ueberStartumgebung(v, binaer(), {"capture"});
  o.umgebung["ZAVREN_AUDIO_SIMULATION"] = szenario.pfad();
  o.ohne.push_back("ZAVREN_AUDIO_DIAGNOSE");
  return std::make_unique<Prozess>(kStartumgebung, std::move(o));
}

std::size_t anzahl(const Prozess& p, const std::string& art) {
  return ereignisseDerArt(p.fehlerAusgabe(), art).size();
}

bool warteAufEreignis(Prozess& p, const std::string& art, std::size_t n = 1) {
  return p.warte([&](const std::string&, const std::string& err) { return ereignisseDerArt(err, art).size() >= n; });
}

// The orderly end: the final event counts exactly the bytes that arrived and
// finds nothing left over.
void erwarteSauberesEnde(const Prozess& p) {
  auto beendet = ereignisseDerArt(p.fehlerAusgabe(), "beendet");
  ASSERT_EQ(beendet.size(), 1u) << p.fehlerAusgabe();
  EXPECT_EQ(beendet[0]["bytes"], p.ausgabeBytes());
  EXPECT_EQ(beendet[0]["rest_geraete"], 0);
  EXPECT_EQ(beendet[0]["rest_taps"], 0);
}

TEST(CaptureSignal, WirktWelcheSignaleDerHostAuchBlockiertOderIgnoriert) {
  // A host may send SIGUSR1 the moment it reads "bereit": by then the tool
  // must have the signal in hand, whatever mask or disposition it inherited.
  // Several runs at once, each signalled as soon as its "bereit" shows, so
  // that the start of one meets the load of the others.
  struct Fall {
    const char* name;
    Vorbelastung vorbelastung;
    int ende;
  };
  const Fall faelle[] = {
      {"ohne Vorbelastung, SIGTERM", {}, SIGTERM},
      {"blockiert, SIGTERM", {.blockiert = true}, SIGTERM},
      {"ignoriert, SIGHUP", {.ignoriert = true}, SIGHUP},
      {"blockiert und ignoriert, SIGINT", {.blockiert = true, .ignoriert = true}, SIGINT},
  };
  constexpr int kRunden = 2;
  struct Start {
    const Fall* fall;
    std::unique_ptr<Prozess> prozess;
    bool signalisiert = false;
    bool fingBeiBereit = false;
  };
  Szenario szenario("anruf.json");
  std::vector<Start> laeufe;
  for (int runde = 0; runde < kRunden; ++runde)
    for (const Fall& fall : faelle) laeufe.push_back({&fall, captureStarten(szenario, fall.vorbelastung)});

  const bool alleSignalisiert = warteBis([&] {
    bool alle = true;
    for (Start& l : laeufe) {
      if (l.signalisiert) continue;
      if (ereignisseDerArt(l.prozess->fehlerAusgabe(), "bereit").empty()) {
        alle = false;
        continue;
      }
      l.fingBeiBereit = faengt(l.prozess->pid(), SIGUSR1);
      l.prozess->signal(SIGUSR1);
      l.signalisiert = true;
    }
    return alle;
  });
  for (Start& l : laeufe) {
    SCOPED_TRACE(l.fall->name);
    Prozess& p = *l.prozess;
    ASSERT_TRUE(alleSignalisiert || l.signalisiert) << p.fehlerAusgabe();
    EXPECT_TRUE(l.fingBeiBereit) << "SIGUSR1 war bei \"bereit\" noch nicht in der Hand des Werkzeugs";
    ASSERT_TRUE(warteAufEreignis(p, "neu_aufgebaut")) << p.fehlerAusgabe();
    EXPECT_EQ(ereignisseDerArt(p.fehlerAusgabe(), "neu_aufgebaut")[0]["grund"], "signal");
    p.signal(l.fall->ende);
    EXPECT_EQ(p.warteAufEnde(), 0) << p.fehlerAusgabe();
    erwarteSauberesEnde(p);
  }
}

TEST(CaptureSignal, EndeWaehrendDerErsteAufbauHaengtKommtSpaetestensNachDerFrist) {
  // The build runs on the main thread before the main loop; the request is
  // heard and the limit counted all the same. A build that returns in time
  // still ends in order.
  struct Fall {
    const char* name;
    const char* aufruf;
    int verzoegerungMs;
    int code;
  };
  const Fall faelle[] = {
      {"Tap-Erzeugung hängt", "AudioHardwareCreateProcessTap", 60000, 1},
      {"Listener-Anmeldung hängt", "AudioObjectAddPropertyListenerBlock", 60000, 1},
      {"Tap-Erzeugung dauert 2 s", "AudioHardwareCreateProcessTap", 2000, 0},
  };
  // All at once: each hung case takes the full 5 s.
  std::vector<std::unique_ptr<Szenario>> szenarien;
  std::vector<std::unique_ptr<Prozess>> laeufe;
  for (const Fall& fall : faelle) {
    szenarien.push_back(std::make_unique<Szenario>(
        "anruf.json", std::string(R"({"aufruffehler": [{"aufruf": ")") + fall.aufruf +
                          R"(", "nummer": 1, "verzoegerung_ms": )" + std::to_string(fall.verzoegerungMs) + "}]}"));
    laeufe.push_back(captureStarten(*szenarien.back()));
  }
  for (auto& p : laeufe) {
    ASSERT_TRUE(warteBis([&] { return faengt(p->pid(), SIGTERM); })) << p->fehlerAusgabe();
    p->signal(SIGTERM);
  }
  for (std::size_t i = 0; i < laeufe.size(); ++i) {
    SCOPED_TRACE(faelle[i].name);
    Prozess& p = *laeufe[i];
    EXPECT_EQ(p.warteAufEnde(kGrenzeDesEndes), faelle[i].code) << p.fehlerAusgabe();
    if (faelle[i].code == 0) {
      erwarteSauberesEnde(p);
    } else {
      ASSERT_FALSE(p.fehlerZeilen().empty());
      EXPECT_EQ(p.fehlerZeilen().back(), kAbbauHaengt);
      EXPECT_EQ(anzahl(p, "beendet"), 0u);
    }
  }
}

TEST(CaptureSignal, SigUsr1VorDemLaufDerSitzungTutNichts) {
  // Refused consent makes capture warn before it builds anything; the first
  // build then takes 1.5 s, and SIGUSR1 comes in between.
  const Szenario szenario(
      "anruf.json",
      R"({"zustimmung": {"audio": 1},
          "aufruffehler": [{"aufruf": "AudioHardwareCreateProcessTap", "nummer": 1, "verzoegerung_ms": 1500}]})");
  for (const Vorbelastung& v : {Vorbelastung{}, Vorbelastung{.blockiert = true}}) {
    SCOPED_TRACE(v.blockiert ? "blockiert" : "ohne Vorbelastung");
    auto p = captureStarten(szenario, v);
    ASSERT_TRUE(p->warteAufFehlerZeile("keine_berechtigung")) << p->fehlerAusgabe();
    // Once the tool catches SIGUSR1 the build is over, and the signal would
    // rightly rebuild: only a machine that stalled this test for the 1.5 s
    // of the build gets here that late.
    if (faengt(p->pid(), SIGUSR1))
      GTEST_SKIP() << "der erste Aufbau war schon fertig, bevor das frühe SIGUSR1 gesendet werden konnte "
                      "(Maschine zu beschäftigt)";
    p->signal(SIGUSR1);
    // Had the early signal asked for a rebuild, the first session would be
    // torn down right after its start, and two rebuilds would follow.
    ASSERT_TRUE(warteAufEreignis(*p, "bereit")) << p->fehlerAusgabe();
    p->signal(SIGUSR1);
    ASSERT_TRUE(warteAufEreignis(*p, "neu_aufgebaut")) << p->fehlerAusgabe();
    p->signal(SIGTERM);
    EXPECT_EQ(p->warteAufEnde(), 0) << p->fehlerAusgabe();
    EXPECT_EQ(anzahl(*p, "bereit"), 1u) << p->fehlerAusgabe();
    EXPECT_EQ(anzahl(*p, "neu_aufgebaut"), 1u) << p->fehlerAusgabe();
    erwarteSauberesEnde(*p);
  }
}

}  // namespace
}  // namespace zavren::test
