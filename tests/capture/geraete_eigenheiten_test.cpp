// `capture` through the real binary on devices that behave less tidily than
// a plain stereo tap: different sound per channel, a clock that runs off
// real time with jittery callbacks, unusual buffer lists, a nominal rate that
// changes while the session runs, a property read that fails only later.
// What counts is what the host sees: the PCM, the events, the exit code.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

#include "capture/capture_lauf.h"

namespace zavren::test {
namespace {

using Json = nlohmann::ordered_json;

// One case's run: its own scenario and capture, ended after `sekunden` of
// PCM. The cases of a table run side by side, each its own process.
struct Aufnahme {
  std::unique_ptr<Szenario> szenario;
  std::unique_ptr<CaptureLauf> lauf;
  int code = -1;
  std::vector<std::int16_t> s;
};

std::vector<Aufnahme> aufnehmen(const std::vector<std::string>& patches, double sekunden,
                                const std::string& basis = "kanaele.json") {
  std::vector<Aufnahme> aufnahmen(patches.size());
  for (size_t i = 0; i < patches.size(); ++i) {
    aufnahmen[i].szenario = std::make_unique<Szenario>(basis, patches[i]);
    aufnahmen[i].lauf = std::make_unique<CaptureLauf>(*aufnahmen[i].szenario);
  }
  for (auto& a : aufnahmen) {
    EXPECT_TRUE(a.lauf->warteAufAudio(sekunden)) << a.lauf->prozess().fehlerAusgabe();
    a.code = a.lauf->beenden();
    a.s = samples(a.lauf->prozess().ausgabe());
  }
  return aufnahmen;
}

// An orderly run: exit 0, whole frames, one session, no warning or error.
void pruefeSauber(Aufnahme& a) {
  EXPECT_EQ(a.code, 0) << a.lauf->prozess().fehlerAusgabe();
  EXPECT_EQ(a.lauf->prozess().ausgabeBytes() % 3200, 0u);
  EXPECT_EQ(a.lauf->ereignisse("bereit").size(), 1u) << a.lauf->prozess().fehlerAusgabe();
  EXPECT_EQ(a.lauf->ereignisse("fehler").size() + a.lauf->ereignisse("warnung").size(), 0u)
      << a.lauf->prozess().fehlerAusgabe();
  ASSERT_EQ(a.lauf->ereignisse("beendet").size(), 1u);
  EXPECT_EQ(a.lauf->ereignisse("beendet")[0]["bytes"], a.lauf->prozess().ausgabeBytes());
}

// How far the phase of a tone of `frequenz` Hz, taken against the absolute
// output index in 100 ms windows, strays from that of the first window. A
// stream that keeps time has the tone at a constant phase; a stream that lost
// or gained samples jumps. Windows where the tone is weaker than half of
// `pegelSoll` (silence filled in for a gap) are left out; so are the first
// and the last 100 ms (the converter's start, the padding of the end).
double phasenAbweichung(const std::vector<std::int16_t>& s, double frequenz, double pegelSoll) {
  const double w = 2 * std::numbers::pi * frequenz / 16000;
  std::optional<double> bezug;
  double groesste = 0;
  for (size_t von = 1600; von + 3200 <= s.size(); von += 1600) {
    if (pegel(s, von, von + 1600, frequenz, 16000) < pegelSoll / 2) continue;
    std::complex<double> x = 0;
    for (size_t n = von; n < von + 1600; ++n) x += static_cast<double>(s[n]) * std::polar(1.0, -w * static_cast<double>(n));
    if (!bezug) bezug = std::arg(x);
    groesste = std::max(groesste, std::abs(std::remainder(std::arg(x) - *bezug, 2 * std::numbers::pi)));
  }
  return bezug ? groesste : 99.0;
}

double pegelOhneRaender(const std::vector<std::int16_t>& s, double frequenz) {
  return s.size() < 4800 ? 0.0 : pegel(s, 1600, s.size() - 1600, frequenz, 16000);
}

// ---- channels ------------------------------------------------------------------

// The tool averages the tap's channels: a tone on one channel of two comes
// out at half its amplitude, not at full (first channel only, or summed) and
// not scaled by the square root of two.
TEST(CaptureGeraet, KanaeleWerdenGemittelt) {
  struct Fall {
    const char* name;
    std::string patch;
    double pegel440;
    double pegel1000;
  };
  const std::string zweiToene =
      R"("ton": [{"art": "sinus", "frequenz_hz": 440, "amplitude": 0.4, "kanal": 0},
                 {"art": "sinus", "frequenz_hz": 1000, "amplitude": 0.2, "kanal": 1}])";
  const std::vector<Fall> faelle = {
      {"links Ton, rechts Stille", "{}", 0.2, 0},
      {"rechts Ton, links Stille",
       R"({"prozesse": [{"objekt": 100, "pid": 4100, "ausgabe": true, "ton": {"art": "sinus", "frequenz_hz": 440, "amplitude": 0.4, "kanal": 1}}]})",
       0.2, 0},
      {"zwei Töne, verschachtelt", R"({"prozesse": [{"objekt": 100, "pid": 4100, "ausgabe": true, )" + zweiToene + "}]}",
       0.2, 0.1},
      {"zwei Töne, ein Puffer je Kanal",
       R"({"tap_format": {"verschachtelt": false}, "prozesse": [{"objekt": 100, "pid": 4100, "ausgabe": true, )" +
           zweiToene + "}]}",
       0.2, 0.1},
      {"vier Kanäle, Ton nur auf dem letzten",
       R"({"tap_format": {"kanaele": 4}, "prozesse": [{"objekt": 100, "pid": 4100, "ausgabe": true, "ton": {"art": "sinus", "frequenz_hz": 440, "amplitude": 0.4, "kanal": 3}}]})",
       0.1, 0},
      {"ein Ton auf allen Kanälen",
       R"({"prozesse": [{"objekt": 100, "pid": 4100, "ausgabe": true, "ton": {"art": "sinus", "frequenz_hz": 440, "amplitude": 0.4}}]})",
       0.4, 0},
  };
  std::vector<std::string> patches;
  for (const auto& f : faelle) patches.push_back(f.patch);
  auto aufnahmen = aufnehmen(patches, 1.0);
  for (size_t i = 0; i < faelle.size(); ++i) {
    SCOPED_TRACE(faelle[i].name);
    pruefeSauber(aufnahmen[i]);
    EXPECT_NEAR(pegelOhneRaender(aufnahmen[i].s, 440), faelle[i].pegel440, 0.01);
    EXPECT_NEAR(pegelOhneRaender(aufnahmen[i].s, 1000), faelle[i].pegel1000, 0.01);
  }
}

// ---- the device clock -------------------------------------------------------

// The output follows the device's clock, not the wall clock: a device that
// runs fast by p ppm delivers more samples per second, and the tool passes
// them all on, so a 440 Hz tone comes out at 440 / (1 + p/1e6) Hz against
// the output's own 16000 Hz, with a constant phase at that frequency. Jitter
// in the callbacks must neither open gaps nor drop samples.
TEST(CaptureGeraet, UhrAbweichungUndZitternHaltenDieZeitleisteStetig) {
  const std::vector<double> ppm = {500, -500, 0};
  const std::vector<std::string> patches = {
      R"({"io": {"drift_ppm": 500, "jitter_ms": 4}})",
      R"({"io": {"drift_ppm": -500, "jitter_ms": 4}})",
      R"({"io": {"jitter_ms": 8}})",
  };
  auto aufnahmen = aufnehmen(patches, 3.0);
  for (size_t i = 0; i < ppm.size(); ++i) {
    SCOPED_TRACE(patches[i]);
    pruefeSauber(aufnahmen[i]);
    const double frequenz = 440 / (1 + ppm[i] * 1e-6);
    EXPECT_NEAR(pegelOhneRaender(aufnahmen[i].s, frequenz), 0.2, 0.01);
    EXPECT_LT(phasenAbweichung(aufnahmen[i].s, frequenz, 0.2), 0.3);
    // Over 3 s, 500 ppm move a 440 Hz tone by more than half a period.
    if (ppm[i] != 0) {
      EXPECT_GT(phasenAbweichung(aufnahmen[i].s, 440, 0.2), 1.0);
    }
  }
}

// ---- buffer lists -------------------------------------------------------------

// Unusual but usable buffer lists: byte sizes past the last whole frame,
// buffers of unequal length, a buffer without data or without channels. The
// tool reads only whole frames of every buffer (the simulated buffers end
// exactly at mDataByteSize, so reading past one is caught by the address
// sanitizer), averages the channels it can use, and keeps time.
TEST(CaptureGeraet, UngewoehnlichePufferlistenOhneZeitverlust) {
  struct Fall {
    const char* name;
    std::string io;
    bool verschachtelt;
    double pegel440;
    double pegel1000;
  };
  const std::vector<Fall> faelle = {
      {"3 Bytes mehr", R"([{"art": "bytes_mehr", "anzahl": 3}])", true, 0.2, 0.2},
      {"ein Puffer je Kanal, 2 Bytes mehr im zweiten", R"([{"art": "bytes_mehr", "anzahl": 2, "puffer": 1}])", false,
       0.2, 0.2},
      {"ein Puffer je Kanal, 7 Frames mehr im zweiten", R"([{"art": "frames_mehr", "anzahl": 7, "puffer": 1}])", false,
       0.2, 0.2},
      {"zweiter Puffer ohne Daten", R"([{"art": "ohne_daten", "puffer": 1}])", false, 0.4, 0},
      {"erster Puffer ohne Kanäle", R"([{"art": "null_kanaele", "puffer": 0}])", false, 0, 0.4},
  };
  std::vector<std::string> patches;
  for (const auto& f : faelle)
    patches.push_back(std::string(R"({"io": {"abweichungen": )") + f.io + R"(}, "tap_format": {"verschachtelt": )" +
                      (f.verschachtelt ? "true" : "false") +
                      R"(}, "prozesse": [{"objekt": 100, "pid": 4100, "ausgabe": true, "ton": [
                         {"art": "sinus", "frequenz_hz": 440, "amplitude": 0.4, "kanal": 0},
                         {"art": "sinus", "frequenz_hz": 1000, "amplitude": 0.4, "kanal": 1}]}]})");
  auto aufnahmen = aufnehmen(patches, 1.5);
  for (size_t i = 0; i < faelle.size(); ++i) {
    SCOPED_TRACE(faelle[i].name);
    pruefeSauber(aufnahmen[i]);
    EXPECT_NEAR(pegelOhneRaender(aufnahmen[i].s, 440), faelle[i].pegel440, 0.01);
    EXPECT_NEAR(pegelOhneRaender(aufnahmen[i].s, 1000), faelle[i].pegel1000, 0.01);
    const double frequenz = faelle[i].pegel440 > 0 ? 440 : 1000;
    EXPECT_LT(phasenAbweichung(aufnahmen[i].s, frequenz, std::max(faelle[i].pegel440, faelle[i].pegel1000)), 0.3);
  }
}

// Callbacks that bring no usable data now and then (no list, no buffers,
// no data, no channels), or a buffer shorter than the others: the time those
// callbacks cover passed all the same, and their host times show it. A tool
// that keeps the timeline fills it (with silence, or what the other buffers
// carry); one that drops it pulls all later audio earlier, by 512 frames per
// empty callback here, and the tone's phase jumps.
TEST(CaptureGeraet, LueckenhafteAufrufeVerschiebenDieZeitNicht) {
  struct Fall {
    const char* name;
    std::string io;
    bool verschachtelt;
  };
  const std::vector<Fall> faelle = {
      {"jeder 25. ohne Liste", R"([{"art": "ohne_liste", "jede": 25}])", true},
      {"jeder 25. ohne Puffer", R"([{"art": "ohne_puffer", "jede": 25}])", true},
      {"jeder 25. ohne Daten", R"([{"art": "ohne_daten", "jede": 25}])", true},
      {"jeder 25. ohne Kanäle", R"([{"art": "null_kanaele", "jede": 25}])", true},
      {"erster Puffer 12 Frames kürzer", R"([{"art": "frames_weniger", "anzahl": 12, "puffer": 0}])", false},
  };
  std::vector<std::string> patches;
  for (const auto& f : faelle)
    patches.push_back(std::string(R"({"io": {"abweichungen": )") + f.io + R"(}, "tap_format": {"verschachtelt": )" +
                      (f.verschachtelt ? "true" : "false") +
                      R"(}, "prozesse": [{"objekt": 100, "pid": 4100, "ausgabe": true, "ton": {"art": "sinus", "frequenz_hz": 440, "amplitude": 0.4}}]})");
  auto aufnahmen = aufnehmen(patches, 1.5);
  for (size_t i = 0; i < faelle.size(); ++i) {
    SCOPED_TRACE(faelle[i].name);
    pruefeSauber(aufnahmen[i]);
    EXPECT_LT(phasenAbweichung(aufnahmen[i].s, 440, 0.4), 0.3);
  }
}

// ---- the running device -----------------------------------------------------

// The default output device switches from 48000 to 44100 Hz while the
// session runs; the aggregate device follows and its rate listeners run. The
// tone must still come out at 440 Hz: audio taken at 44100 Hz but converted
// as 48000 Hz would sound 8.8 % high (479 Hz) and fall behind the wall clock.
// A rate change rebuilds like a device change, debounced: the rate in force
// when the debounce ends decides, whatever happened in between, and a device
// that came back is no reason to skip a rate that did not. The scenarios
// count from the first sample, so the first session always meets the change.
TEST(CaptureGeraet, NennrateWechseltWaehrendDerAufnahme) {
  struct Fall {
    const char* name;
    std::string patch;
    std::vector<double> neueRaten;  // "quelle_rate" of each "geraet_gewechselt"
  };
  const std::string gemeinsam =
      R"("zeit_ab": "erste_daten", "prozesse": [{"objekt": 100, "pid": 4100, "ausgabe": true, "ton": {"art": "sinus", "frequenz_hz": 440, "amplitude": 0.4}}])";
  const std::vector<Fall> faelle = {
      {"48000 → 44100", "{" + gemeinsam + R"(, "zeitplan": [{"ms": 800, "aktion": "rate", "geraet": 50, "rate": 44100}]})",
       {44100}},
      {"hin und her, am Ende 44100",
       "{" + gemeinsam + R"(, "zeitplan": [{"ms": 800, "aktion": "rate", "geraet": 50, "rate": 44100},
                                     {"ms": 900, "aktion": "rate", "geraet": 50, "rate": 48000},
                                     {"ms": 1000, "aktion": "rate", "geraet": 50, "rate": 44100}]})",
       {44100}},
      {"hin und zurück", "{" + gemeinsam + R"(, "zeitplan": [{"ms": 800, "aktion": "rate", "geraet": 50, "rate": 44100},
                                                      {"ms": 900, "aktion": "rate", "geraet": 50, "rate": 48000}]})",
       {}},
      {"Gerät weg und zurück, dazwischen 44100",
       "{" + gemeinsam + R"(, "geraete": [{"objekt": 50, "uid": "BuiltInSpeakerDevice", "rate": 48000},
                                   {"objekt": 51, "uid": "Kopfhoerer", "rate": 48000}],
           "standard_ausgabe": 50,
           "zeitplan": [{"ms": 800, "aktion": "standard_ausgabe", "geraet": 51},
                        {"ms": 850, "aktion": "rate", "geraet": 50, "rate": 44100},
                        {"ms": 900, "aktion": "standard_ausgabe", "geraet": 50}]})",
       {44100}},
  };
  std::vector<std::string> patches;
  for (const auto& f : faelle) patches.push_back(f.patch);
  auto aufnahmen = aufnehmen(patches, 3.0);
  for (size_t i = 0; i < faelle.size(); ++i) {
    SCOPED_TRACE(faelle[i].name);
    Aufnahme& a = aufnahmen[i];
    const std::string fehlerAusgabe = a.lauf->prozess().fehlerAusgabe();
    EXPECT_EQ(a.code, 0) << fehlerAusgabe;
    EXPECT_EQ(a.lauf->prozess().ausgabeBytes() % 3200, 0u);
    ASSERT_GE(a.s.size(), 48000u);
    // The last second, well after the change.
    const size_t von = a.s.size() - 17600, bis = a.s.size() - 1600;
    EXPECT_NEAR(pegel(a.s, von, bis, 440, 16000), 0.4, 0.02) << fehlerAusgabe;
    EXPECT_LT(pegel(a.s, von, bis, 440.0 * 48000 / 44100, 16000), 0.02);

    std::vector<double> neueRaten;
    for (const auto& e : a.lauf->ereignisse("geraet_gewechselt")) neueRaten.push_back(e["quelle_rate"]);
    EXPECT_EQ(neueRaten, faelle[i].neueRaten) << fehlerAusgabe;
    ASSERT_EQ(a.lauf->ereignisse("bereit").size(), 1u) << fehlerAusgabe;
    EXPECT_EQ(a.lauf->ereignisse("bereit")[0]["quelle_rate"], 48000);
    EXPECT_EQ(a.lauf->ereignisse("fehler").size() + a.lauf->ereignisse("warnung").size() +
                  a.lauf->ereignisse("neu_aufgebaut").size(),
              0u)
        << fehlerAusgabe;
    ASSERT_EQ(a.lauf->ereignisse("beendet").size(), 1u);
    EXPECT_EQ(a.lauf->ereignisse("beendet")[0]["bytes"], a.lauf->prozess().ausgabeBytes());
  }
}

// A read that fails only after the first went through: the aggregate
// device's rate is readable when the session is first built and refused
// when SIGUSR1 rebuilds it; the rebuild fails as a whole, with the read named.
TEST(CaptureGeraet, LesefehlerErstBeimNeuaufbau) {
  Szenario szenario("kanaele.json",
                    R"({"lesefehler": [{"objekt": "aggregat", "eigenschaft": "nsrt", "status": -50, "auslassen": 1}]})");
  CaptureLauf lauf(szenario);
  ASSERT_TRUE(lauf.warteAufEreignis("bereit")) << lauf.prozess().fehlerAusgabe();
  lauf.prozess().signal(SIGUSR1);
  EXPECT_EQ(lauf.warteAufEnde(), 2) << lauf.prozess().fehlerAusgabe();
  auto fehler = lauf.ereignisse("fehler");
  ASSERT_EQ(fehler.size(), 1u) << lauf.prozess().fehlerAusgabe();
  EXPECT_EQ(fehler[0].dump(), Json({{"art", "fehler"},
                                    {"code", "core_audio"},
                                    {"detail", "Neuaufbau (signal): NominalSampleRate(Aggregat): OSStatus -50 (-50)"}})
                                  .dump());
  EXPECT_EQ(lauf.ereignisse("beendet").size(), 1u);
  EXPECT_EQ(lauf.prozess().ausgabeBytes() % 3200, 0u);
}

}  // namespace
}  // namespace zavren::test
