// The lifecycle controller, seen from outside as the host sees it: a probe
// process with the controller installed, ended by signals, by its standard
// input, by a worker, or cut short when its clean-up hangs.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hilfen/prozess.h"
#include "lifecycle/harter_abbruch.h"
#include "lifecycle/startumgebung.h"

namespace zavren::test {
namespace {

const std::string kProbe = ZAVREN_WERKZEUG_lebenszyklus_probe;

std::unique_ptr<Prozess> probe(std::vector<std::string> argumente, Eingabe eingabe = Eingabe::pipe,
                               std::string datei = "") {
  ProzessOptionen o;
  o.argumente = std::move(argumente);
  o.eingabe = eingabe;
  o.eingabeDatei = std::move(datei);
  return std::make_unique<Prozess>(kProbe, std::move(o));
}

bool hatZeile(const std::string& text, const std::string& gesucht) {
  const auto z = zeilen(text);
  return std::find(z.begin(), z.end(), gesucht) != z.end();
}

// "bereit": the main loop runs, the signal sources are in place.
void wartenBisBereit(Prozess& p) {
  ASSERT_TRUE(p.warte([](const std::string& out, const std::string&) { return hatZeile(out, "bereit"); }))
      << p.ausgabe() << p.fehlerAusgabe();
}

void wartenAufAufraeumen(Prozess& p) {
  ASSERT_TRUE(p.warte([](const std::string& out, const std::string&) {
    return out.find("aufraeumen ") != std::string::npos;
  })) << p.ausgabe();
}

std::vector<std::string> aufraeumLaeufe(const Prozess& p) {
  std::vector<std::string> laeufe;
  for (const auto& z : p.ausgabeZeilen())
    if (z.rfind("aufraeumen ", 0) == 0) laeufe.push_back(z);
  return laeufe;
}

using Laeufe = std::vector<std::string>;

// The probe's static object was destroyed while its queue thread still
// used it.
bool destruktorLief(const Prozess& p) { return hatZeile(p.ausgabe(), "statisches Objekt zerstoert"); }

// --- Signals ---------------------------------------------------------------

class EndeDurchSignal : public testing::TestWithParam<int> {};

TEST_P(EndeDurchSignal, RaeumtEinmalAufUndEndetMitNull) {
  auto p = probe({});
  wartenBisBereit(*p);
  p->signal(GetParam());
  EXPECT_EQ(p->warteAufEnde(), 0);
  EXPECT_EQ(aufraeumLaeufe(*p), Laeufe{"aufraeumen 0"});
  EXPECT_EQ(p->fehlerAusgabe(), "");
  EXPECT_FALSE(destruktorLief(*p));
}

INSTANTIATE_TEST_SUITE_P(Lebenszyklus, EndeDurchSignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// --- Later requests --------------------------------------------------------

struct ZweiteAnforderung {
  const char* name;
  std::vector<std::string> argumente;  // besides --aufraeumen-haengt
  int erste;                           // signal that makes the first request
  int zweite;                          // the second request
  bool waehrendDesAufraeumens;         // sent once the clean-up runs, else at once
  int code;
};

class SpaetereAnforderung : public testing::TestWithParam<ZweiteAnforderung> {};

TEST_P(SpaetereAnforderung, RaeumtNurEinmalAufUndBehaeltDenErstenCode) {
  const auto& f = GetParam();
  auto argumente = f.argumente;
  argumente.push_back("--aufraeumen-haengt");
  auto p = probe(argumente);
  wartenBisBereit(*p);
  p->signal(f.erste);
  if (f.waehrendDesAufraeumens) wartenAufAufraeumen(*p);
  p->signal(f.zweite);
  if (!f.waehrendDesAufraeumens) wartenAufAufraeumen(*p);
  p->signal(SIGUSR2);  // lets the clean-up finish
  EXPECT_EQ(p->warteAufEnde(), f.code);
  EXPECT_EQ(aufraeumLaeufe(*p), Laeufe{"aufraeumen " + std::to_string(f.code)});
}

INSTANTIATE_TEST_SUITE_P(
    Lebenszyklus, SpaetereAnforderung,
    testing::Values(ZweiteAnforderung{"ZweimalSIGTERM", {}, SIGTERM, SIGTERM, false, 0},
                    ZweiteAnforderung{"SIGTERMWaehrendDesAufraeumens", {}, SIGTERM, SIGTERM, true, 0},
                    ZweiteAnforderung{"SIGINTWaehrendDesAufraeumens", {}, SIGTERM, SIGINT, true, 0},
                    ZweiteAnforderung{"SIGTERMNachAbbruchMitFuenf", {"--abbruch-code", "5"}, SIGUSR1, SIGTERM, true, 5}),
    [](const testing::TestParamInfo<ZweiteAnforderung>& info) { return std::string(info.param.name); });

TEST(Lebenszyklus, AbbruchDesWorkersGewinntGegenDasSignalDanach) {
  // The worker requests 3 and sends SIGTERM right after, before the main
  // queue got to its request.
  auto p = probe({"--abbruch-code", "3", "--abbruch-nach-ms", "0", "--abbruch-signal", std::to_string(SIGTERM)});
  EXPECT_EQ(p->warteAufEnde(), 3);
  EXPECT_EQ(aufraeumLaeufe(*p), Laeufe{"aufraeumen 3"});
}

TEST(Lebenszyklus, EndeOhneInstallationEndetMitDemCode) {
  auto p = probe({"--nicht-installieren", "--abbruch-code", "4", "--abbruch-nach-ms", "0"});
  EXPECT_EQ(p->warteAufEnde(), 4);
  EXPECT_EQ(aufraeumLaeufe(*p), Laeufe{});
  EXPECT_FALSE(destruktorLief(*p));
}

// --- Standard input --------------------------------------------------------

// Bytes still unread in the probe's standard-input pipe, seen through a
// descriptor of our own on the same pipe.
int ungeleseneEingabe(pid_t pid) {
  const std::string pfad = "/proc/" + std::to_string(pid) + "/fd/0";
  const int fd = ::open(pfad.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int anzahl = -1;
  if (::ioctl(fd, FIONREAD, &anzahl) != 0) anzahl = -1;
  ::close(fd);
  return anzahl;
}

TEST(Lebenszyklus, BytesAufDerEingabePipeWerdenVerworfenUndBeendenNichts) {
  auto p = probe({"--abbruch-code", "7"});
  wartenBisBereit(*p);
  // More than one read's worth, so the handler must run several times.
  p->eingabeSchreiben(std::string(10000, 'x'));
  // -1 once the probe is gone: then the code below tells what ended it.
  ASSERT_TRUE(warteBis([&] { return ungeleseneEingabe(p->pid()) <= 0; }));
  // Had the bytes ended anything, the code would be 0.
  p->signal(SIGUSR1);
  EXPECT_EQ(p->warteAufEnde(), 7);
  EXPECT_EQ(aufraeumLaeufe(*p), Laeufe{"aufraeumen 7"});
}

TEST(Lebenszyklus, EndeDerEingabePipeEndetMitNull) {
  auto p = probe({});
  wartenBisBereit(*p);
  p->eingabeSchreiben("noch etwas\n");
  p->eingabeSchliessen();
  EXPECT_EQ(p->warteAufEnde(), 0);
  EXPECT_EQ(aufraeumLaeufe(*p), Laeufe{"aufraeumen 0"});
}

class EingabeOhneUeberwachung : public testing::TestWithParam<Eingabe> {
 protected:
  void TearDown() override {
    if (!datei_.empty()) std::remove(datei_.c_str());
  }
  std::string datei_;
};

TEST_P(EingabeOhneUeberwachung, IhrEndeBeendetNichts) {
  if (GetParam() == Eingabe::datei) {
    char muster[] = "/tmp/zavren_eingabe_XXXXXX";
    const int fd = ::mkstemp(muster);
    ASSERT_GE(fd, 0);
    ::close(fd);
    datei_ = muster;
    std::ofstream(datei_) << "eine Zeile, danach das Ende der Datei\n";
  }
  auto p = probe({"--abbruch-code", "7"}, GetParam(), datei_);
  wartenBisBereit(*p);
  // A watch on this input would have met its end at once and ended with 0.
  p->signal(SIGUSR1);
  EXPECT_EQ(p->warteAufEnde(), 7);
  EXPECT_EQ(aufraeumLaeufe(*p), Laeufe{"aufraeumen 7"});
}

INSTANTIATE_TEST_SUITE_P(Lebenszyklus, EingabeOhneUeberwachung, testing::Values(Eingabe::datei, Eingabe::nullgeraet),
                         [](const testing::TestParamInfo<Eingabe>& info) {
                           return std::string(info.param == Eingabe::datei ? "Datei" : "Nullgeraet");
                         });

// --- Hung clean-up (each case takes the full 5 s) ----------------------------

TEST(Lebenszyklus, HaengendesAufraeumenWirdNachFuenfSekundenMitEinsAbgebrochen) {
  auto p = probe({"--aufraeumen-haengt"});
  wartenBisBereit(*p);
  p->signal(SIGTERM);
  EXPECT_EQ(p->warteAufEnde(), 1);
  EXPECT_EQ(p->fehlerZeilen(), std::vector<std::string>{kAbbauHaengt});
  EXPECT_EQ(aufraeumLaeufe(*p), Laeufe{"aufraeumen 0"});
}

TEST(Lebenszyklus, FristZaehltAbDerAnforderungAuchWennDieHauptqueueFestsitzt) {
  // The main queue is stuck in a block of its own before any request comes,
  // so the ending run cannot start; the limit must hold all the same. The
  // cases run at once: each stuck one takes the full 5 s.
  struct Fall {
    const char* name;
    std::vector<std::string> argumente;  // besides --hauptqueue-haengt
    std::function<void(Prozess&)> anfordern;
    int code;
    bool geordnet;  // the main queue is let go in time: the orderly end
  };
  const Fall faelle[] = {
      {"SIGTERM", {}, [](Prozess& p) { p.signal(SIGTERM); }, 1, false},
      {"Ende der Eingabe", {}, [](Prozess& p) { p.eingabeSchliessen(); }, 1, false},
      {"Abbruch mit 3, danach SIGTERM",
       {"--abbruch-code", "3", "--abbruch-signal", std::to_string(SIGTERM)},
       [](Prozess& p) { p.signal(SIGUSR1); },
       3,
       false},
      {"SIGTERM, danach wird die Hauptqueue frei", {},
       [](Prozess& p) {
         p.signal(SIGTERM);
         p.signal(SIGUSR2);
       },
       0, true},
  };
  std::vector<std::unique_ptr<Prozess>> proben;
  for (const auto& f : faelle) {
    auto argumente = f.argumente;
    argumente.push_back("--hauptqueue-haengt");
    proben.push_back(probe(argumente));
  }
  for (std::size_t i = 0; i < proben.size(); ++i) {
    wartenBisBereit(*proben[i]);
    faelle[i].anfordern(*proben[i]);
  }
  const auto grenze = std::chrono::steady_clock::now() + kGrenzeDesEndes;
  for (std::size_t i = 0; i < proben.size(); ++i) {
    SCOPED_TRACE(faelle[i].name);
    Prozess& p = *proben[i];
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(grenze - std::chrono::steady_clock::now());
    EXPECT_EQ(p.warteAufEnde(std::max(rest, std::chrono::milliseconds(0))), faelle[i].code);
    if (faelle[i].geordnet) {
      EXPECT_EQ(aufraeumLaeufe(p), Laeufe{"aufraeumen 0"});
      EXPECT_EQ(p.fehlerAusgabe(), "");
    } else {
      EXPECT_EQ(aufraeumLaeufe(p), Laeufe{});
      EXPECT_EQ(p.fehlerZeilen(), std::vector<std::string>{kAbbauHaengt});
    }
  }
}

TEST(Lebenszyklus, AufraeumenDasInDerFehlerausgabeFestsitztWirdMitDemCodeAbgebrochen) {
  // The clean-up blocks in a write to a standard error nobody reads, with
  // the output lock held; the warning cannot go out, the exit still must.
  auto p = probe({"--fehlerausgabe-verstopfen", "--abbruch-code", "3", "--abbruch-nach-ms", "0"});
  EXPECT_EQ(p->warteAufEnde(), 3);
  EXPECT_EQ(aufraeumLaeufe(*p), Laeufe{"aufraeumen 3"});
}

TEST(Lebenszyklus, ErzwungenesEndeMeldetNieErfolg) {
  struct Fall {
    std::int32_t verlangt;
    int status;
  };
  for (const auto& f : {Fall{0, 1}, Fall{1, 1}, Fall{2, 2}, Fall{3, 3}, Fall{64, 64}, Fall{255, 255}, Fall{256, 1},
                        Fall{-256, 1}}) {
    EXPECT_EQ(Lebenszyklus::harterAbbruchCode(f.verlangt) & 0xFF, f.status) << f.verlangt;
  }
}

}  // namespace
}  // namespace zavren::test
