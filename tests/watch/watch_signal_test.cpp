// `watch` started the way some hosts start it: signals blocked or ignored in
// what it inherits, or a reader that stopped reading. The host's signals must
// end it all the same, and within the time limit.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "hilfen/prozess.h"
#include "lifecycle/startumgebung.h"

namespace zavren::test {
namespace {

ProzessOptionen watchOptionen(const Vorbelastung& v) {
  auto o = ueberStartumgebung(v, binaer(), {"watch", "--intervall-ms", "100"});
  o.umgebung["ZAVREN_AUDIO_SIMULATION"] = quelle("tests/watch/szenarien/wechselnd.json");
  return o;
}

TEST(WatchSignal, EndetMitCode0WelcheSignaleDerHostAuchBlockiertOderIgnoriert) {
  struct Fall {
    const char* name;
    Vorbelastung vorbelastung;
    int signal;
  };
  const Fall faelle[] = {
      {"blockiert, SIGTERM", {.blockiert = true}, SIGTERM},
      {"blockiert, SIGINT", {.blockiert = true}, SIGINT},
      {"blockiert, SIGHUP", {.blockiert = true}, SIGHUP},
      {"ignoriert, SIGTERM", {.ignoriert = true}, SIGTERM},
      {"ignoriert, SIGHUP", {.ignoriert = true}, SIGHUP},
      {"blockiert und ignoriert, SIGINT", {.blockiert = true, .ignoriert = true}, SIGINT},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    Prozess p(kStartumgebung, watchOptionen(fall.vorbelastung));
    // The first line comes from the first poll, after the lifecycle is in place.
    ASSERT_TRUE(warteBis([&] { return !p.ausgabeZeilen().empty(); })) << p.fehlerAusgabe();
    p.signal(fall.signal);
    EXPECT_EQ(p.warteAufEnde(), 0);
    EXPECT_EQ(p.fehlerAusgabe(), "");
  }
}

TEST(WatchSignal, SigUsr1BehaeltSeineVoreinstellung) {
  Prozess p(kStartumgebung, watchOptionen({}));
  ASSERT_TRUE(warteBis([&] { return !p.ausgabeZeilen().empty(); })) << p.fehlerAusgabe();
  p.signal(SIGUSR1);
  EXPECT_EQ(p.warteAufEnde(), 128 + SIGUSR1);
}

TEST(WatchSignal, LeserLiestNichtMehrEndetSpaetestensNachDerFristMitCode1) {
  // The change line blocks in its write on the main queue for good; the
  // request must be heard and the limit kept without that queue.
  Prozess p(kStartumgebung, watchOptionen({.ausgabeVoll = true}));
  ASSERT_TRUE(warteBis([&] { return faengt(p.pid(), SIGTERM); })) << p.fehlerAusgabe();
  p.signal(SIGTERM);
  EXPECT_EQ(p.warteAufEnde(kGrenzeDesEndes), 1);
  EXPECT_EQ(p.fehlerZeilen(), std::vector<std::string>{kAbbauHaengt});
}

}  // namespace
}  // namespace zavren::test
