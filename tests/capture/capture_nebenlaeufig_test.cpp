// A rebuild every 100 ms while audio flows, with a device change, rate
// changes whose listeners come and go with every session, and a new process
// to leave out: the control queue, the pump's queue, the real-time thread
// and the main queue all at work at once. Run
// under ThreadSanitizer, the binary itself reports any race on its standard
// error and exits non-zero.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture/capture_lauf.h"

namespace zavren::test {
namespace {

TEST(CaptureNebenlaeufig, NeuaufbauAlle100msBleibtSauber) {
  Szenario szenario("anruf.json", R"({"zeit_ab": "erste_daten",
                                     "zeitplan": [{"ms": 700, "aktion": "standard_ausgabe", "geraet": 51},
                                                   {"ms": 1100, "aktion": "rate", "geraet": 51, "rate": 48000},
                                                   {"ms": 2300, "aktion": "rate", "geraet": 51, "rate": 32000},
                                                   {"ms": 1500, "aktion": "erscheint",
                                                    "prozess": {"objekt": 103, "pid": 4103, "bundle": "com.example.klingel.neu",
                                                                "ausgabe": true, "ton": {"art": "sinus", "frequenz_hz": 900}}}]})");
  CaptureLauf lauf(szenario, {{"--ignoriere-bundle-praefix", "com.example.klingel"}, {{"ZAVREN_AUDIO_DIAGNOSE", "1"}}, 16000});
  ASSERT_TRUE(lauf.warteAufEreignis("bereit")) << lauf.prozess().fehlerAusgabe();

  // The signals are the load, not a synchronisation: their pace needs no
  // precision, and the process may merge some of them.
  const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int gesendet = 0;
  while (std::chrono::steady_clock::now() < ende) {
    lauf.prozess().signal(SIGUSR1);
    ++gesendet;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(lauf.warteAufEreignis("neu_aufgebaut", 3)) << lauf.prozess().fehlerAusgabe();
  const int code = lauf.beenden();

  const std::string fehler = lauf.prozess().fehlerAusgabe();
  EXPECT_EQ(code, 0) << fehler;
  EXPECT_EQ(fehler.find("ThreadSanitizer"), std::string::npos) << fehler;
  EXPECT_TRUE(lauf.ereignisse("fehler").empty()) << fehler;
  const size_t bytes = lauf.prozess().ausgabeBytes();
  EXPECT_EQ(bytes % 3200, 0u);
  auto beendet = lauf.ereignisse("beendet");
  ASSERT_EQ(beendet.size(), 1u) << fehler;
  EXPECT_EQ(beendet[0]["bytes"], bytes);
  EXPECT_EQ(beendet[0]["rest_geraete"], 0);
  EXPECT_EQ(beendet[0]["rest_taps"], 0);
  EXPECT_GT(gesendet, 10);
}

}  // namespace
}  // namespace zavren::test
