// `capture` through the real binary on the simulated audio system: what the
// host sees on standard output, standard error and in the exit code.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <optional>

#include "capture/capture_lauf.h"

namespace zavren::test {
namespace {

using Json = nlohmann::ordered_json;

// Keys of the session events "bereit" and "geraet_gewechselt", compared as a vector, so both their
// set and their order must match. Json is an ordered_json, so keys keep the order in which the
// tool wrote them.
const std::vector<std::string> kSitzungsSchluessel = {"art", "quelle_rate", "kanaele", "berechtigung",
                                                      "erstes_sample_ms"};
// The session keys with "grund" inserted second; only "neu_aufgebaut" events carry this layout.
const std::vector<std::string> kNeuAufgebautSchluessel = {"art", "grund", "quelle_rate", "kanaele", "berechtigung",
                                                          "erstes_sample_ms"};

// What every orderly end has in common: exit 0, whole frames, a final event
// that counts exactly the bytes that arrived and finds nothing left over.
void pruefeSauberesEnde(CaptureLauf& lauf, int code) {
  // The stderr text is streamed into the message only when the check fails, so a failing exit code
  // shows the tool's own events.
  EXPECT_EQ(code, 0) << lauf.prozess().fehlerAusgabe();
  const size_t bytes = lauf.prozess().ausgabeBytes();
  // Standard output must hold only whole frames; a partial frame left at the end would make the
  // remainder nonzero.
  EXPECT_EQ(bytes % static_cast<size_t>(lauf.rahmenBytes()), 0u) << bytes;
  auto beendet = lauf.ereignisse("beendet");
  // A fatal ASSERT inside a helper returns from the helper only, so the calling test goes on after
  // it; the checks after it assume exactly one final event.
  ASSERT_EQ(beendet.size(), 1u) << lauf.prozess().fehlerAusgabe();
  EXPECT_EQ(schluessel(beendet[0]), (std::vector<std::string>{"art", "bytes", "rest_geraete", "rest_taps"}));
  // The byte count in the final event must equal what the host actually read from standard output,
  // not what the tool believes it wrote.
  EXPECT_EQ(beendet[0]["bytes"], bytes);
  EXPECT_EQ(beendet[0]["rest_geraete"], 0);
  EXPECT_EQ(beendet[0]["rest_taps"], 0);
  // Parsing the whole stderr again and taking its last event proves nothing follows "beendet", not
  // even a late warning.
  EXPECT_EQ(ereignisse(lauf.prozess().fehlerAusgabe()).back(), beendet[0]) << "beendet ist die letzte Zeile";
}

// ---- the recording itself --------------------------------------------------

TEST(CaptureAufnahme, ZeichnetAufWasSpieltUndLaesstAusgeschlosseneWeg) {
  // klingelHoerbar says whether the 1250 Hz tone must still be in the recording after the given
  // exclusion options.
  struct Fall {
    const char* name;
    std::vector<std::string> argumente;
    std::int64_t rate;
    bool klingelHoerbar;
  };
  // The cases expect the 1250 Hz tone to vanish under pid 4101 and under the prefixes
  // "com.example.kl" and "com.example.klingel". They also show that a repeated prefix option is
  // added rather than replaced, that the prefix match is case-sensitive, and that an unknown pid
  // excludes nothing.
  const Fall faelle[] = {
      {"alles", {}, 16000, true},
      {"per pid", {"--ignoriere-pid", "4101"}, 16000, false},
      {"per Praefix", {"--ignoriere-bundle-praefix", "com.example.kl"}, 16000, false},
      {"zweiter Praefix passt", {"--ignoriere-bundle-praefix", "org.andere", "--ignoriere-bundle-praefix", "com.example.klingel"}, 16000, false},
      {"Praefix ist gross/klein-genau", {"--ignoriere-bundle-praefix", "COM.EXAMPLE.KLINGEL"}, 16000, true},
      {"unbekannte pid, 8000 Hz", {"--rate", "8000", "--ignoriere-pid", "999"}, 8000, true},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    // A fresh scenario and process for each case, so no state from one case reaches the next.
    Szenario szenario("anruf.json");
    // The options are the extra arguments, the extra environment and the output rate the samples
    // are checked against.
    CaptureLauf lauf(szenario, {fall.argumente, {}, fall.rate});
    ASSERT_TRUE(lauf.warteAufEreignis("bereit")) << lauf.prozess().fehlerAusgabe();
    // At least one second of audio, so the measured span below is long enough for the asserted
    // minimum.
    ASSERT_TRUE(lauf.warteAufAudio(1.0));
    pruefeSauberesEnde(lauf, lauf.beenden());

    auto bereit = lauf.ereignisse("bereit");
    ASSERT_EQ(bereit.size(), 1u);
    EXPECT_EQ(schluessel(bereit[0]), kSitzungsSchluessel);
    // The source stays at 48000 Hz and 2 channels while the output uses the case's rate, so the
    // tool converts both rate and channel count.
    EXPECT_EQ(bereit[0]["quelle_rate"], 48000);
    EXPECT_EQ(bereit[0]["kanaele"], 2);
    EXPECT_EQ(bereit[0]["berechtigung"], "erlaubt");
    ASSERT_TRUE(bereit[0]["erstes_sample_ms"].is_number_integer());
    // The first sample cannot lie before the moment the run was started.
    EXPECT_GE(bereit[0]["erstes_sample_ms"].get<std::int64_t>(), lauf.startMs());
    // No case may produce an error or a warning, not even the unknown pid.
    EXPECT_EQ(lauf.ereignisse("fehler").size() + lauf.ereignisse("warnung").size(), 0u)
        << lauf.prozess().fehlerAusgabe();

    // The first and the last frame are left out: the converter's start and
    // the padding of the end.
    auto s = samples(lauf.prozess().ausgabe());
    // One frame is a tenth of a second: 1600 samples at 16000 Hz, 800 at 8000 Hz.
    const size_t rahmen = static_cast<size_t>(fall.rate / 10);
    // Ten frames at least; after dropping the first and last frame, eight remain to measure.
    ASSERT_GE(s.size(), 10 * rahmen);
    const double rate = static_cast<double>(fall.rate);
    // The call tone must come through at its amplitude of 0.3 within 10 percent, whatever is
    // excluded.
    EXPECT_NEAR(pegel(s, rahmen, s.size() - rahmen, 440, rate), 0.3, 0.03);
    if (fall.klingelHoerbar)
      EXPECT_NEAR(pegel(s, rahmen, s.size() - rahmen, 1250, rate), 0.3, 0.03);
    else
      EXPECT_LT(pegel(s, rahmen, s.size() - rahmen, 1250, rate), 0.001);
  }
}

// Without a valid host time the tool cannot give a first-sample time, so it writes null instead of
// a number.
TEST(CaptureAufnahme, OhneGueltigeHostzeitIstDasErsteSampleUnbekannt) {
  // The second argument is a JSON patch laid over the named scenario file.
  Szenario szenario("anruf.json", R"({"io": {"hostzeit_gueltig": false}})");
  CaptureLauf lauf(szenario);
  ASSERT_TRUE(lauf.warteAufEreignis("bereit")) << lauf.prozess().fehlerAusgabe();
  // A rebuild without a host time has no gap start; the timeline just goes on.
  lauf.prozess().signal(SIGUSR1);
  ASSERT_TRUE(lauf.warteAufEreignis("neu_aufgebaut"));
  ASSERT_TRUE(lauf.warteAufAudio(0.5));
  pruefeSauberesEnde(lauf, lauf.beenden());
  // Null in both events, the first session and the rebuilt one.
  EXPECT_TRUE(lauf.ereignisse("bereit")[0]["erstes_sample_ms"].is_null());
  EXPECT_TRUE(lauf.ereignisse("neu_aufgebaut")[0]["erstes_sample_ms"].is_null());
}

TEST(CaptureAufnahme, VerweigerteBerechtigungWarntZuerstUndNimmtTrotzdemAuf) {
  // With this consent patch the tool reports the permission as "verweigert", yet it still builds
  // the tap.
  Szenario szenario("anruf.json", R"({"zustimmung": {"bildschirm": 2, "audio": 1}})");
  CaptureLauf lauf(szenario);
  // Despite the refused consent the tool gets as far as "bereit" and delivers audio.
  ASSERT_TRUE(lauf.warteAufEreignis("bereit")) << lauf.prozess().fehlerAusgabe();
  ASSERT_TRUE(lauf.warteAufAudio(0.5));
  pruefeSauberesEnde(lauf, lauf.beenden());

  // Only the first stderr line is checked here, which proves the warning comes before "bereit".
  auto zeilen = lauf.prozess().fehlerZeilen();
  ASSERT_FALSE(zeilen.empty());
  // The exact line is compared as text, so key order, wording and the UTF-8 umlaut must all match.
  EXPECT_EQ(zeilen[0],
            R"j({"art":"warnung","code":"keine_berechtigung","detail":"Systemaudio-Aufnahme ist für die startende App verweigert; der Tap liefert nur Stille"})j");
  EXPECT_EQ(lauf.ereignisse("bereit")[0]["berechtigung"], "verweigert");
  // The refused tap records silence.
  auto s = samples(lauf.prozess().ausgabe());
  // The whole output is measured, edges included, since silence has no converter start or end
  // padding to skip.
  EXPECT_LT(pegel(s, 0, s.size(), 440, 16000), 0.001);
}

// ---- rebuilds ---------------------------------------------------------------

TEST(CaptureUmbau, SigUsr1BautNeuAuf) {
  Szenario szenario("anruf.json");
  CaptureLauf lauf(szenario);
  ASSERT_TRUE(lauf.warteAufEreignis("bereit")) << lauf.prozess().fehlerAusgabe();
  // Sent only after "bereit", so the rebuild hits a running session.
  lauf.prozess().signal(SIGUSR1);
  ASSERT_TRUE(lauf.warteAufEreignis("neu_aufgebaut")) << lauf.prozess().fehlerAusgabe();
  auto neu = lauf.ereignisse("neu_aufgebaut")[0];
  EXPECT_EQ(schluessel(neu), kNeuAufgebautSchluessel);
  // "signal" names what caused the rebuild; the source rate of the device is unchanged by it.
  EXPECT_EQ(neu["grund"], "signal");
  EXPECT_EQ(neu["quelle_rate"], 48000);
  // The rebuilt session's first sample is never earlier than the first session's first sample.
  EXPECT_GE(neu["erstes_sample_ms"].get<std::int64_t>(), lauf.ereignisse("bereit")[0]["erstes_sample_ms"].get<std::int64_t>());
  pruefeSauberesEnde(lauf, lauf.beenden());
}

// Device notifications are debounced: a burst leads to at most one switch, and a burst that ends
// on the original device leads to none.
TEST(CaptureUmbau, GeraetewechselWirdEntprellt) {
  struct Fall {
    const char* name;
    const char* zeitplan;
    // The number of "geraet_gewechselt" events the case expects.
    size_t wechsel;
    // The offset of the last scheduled notification, which the debounce is measured from.
    std::int64_t letzteBenachrichtigungMs;
  };
  // The scenario counts from the first sample, so every notification meets
  // the running first session however slowly the tool started.
  const Fall faelle[] = {
      {"fünf Meldungen in 100 ms",
       R"([{"ms": 300, "aktion": "standard_ausgabe", "geraet": 51}, {"ms": 325, "aktion": "standard_ausgabe", "geraet": 50},
           {"ms": 350, "aktion": "standard_ausgabe", "geraet": 51}, {"ms": 375, "aktion": "standard_ausgabe", "geraet": 50},
           {"ms": 400, "aktion": "standard_ausgabe", "geraet": 51}])",
       1, 400},
      {"weg und zurück",
       R"([{"ms": 300, "aktion": "standard_ausgabe", "geraet": 51}, {"ms": 350, "aktion": "standard_ausgabe", "geraet": 50}])",
       0, 350},
      {"Meldung ohne Wechsel",
       R"([{"ms": 300, "aktion": "benachrichtigung", "eigenschaft": "dOut"}])", 0, 300},
  };
  // Case one flips between devices 51 and 50 every 25 ms and ends on 51, so one switch is
  // expected. Case two returns to 50, so none is expected. Case three sends a notification with no
  // switch at all.
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    // The patch is built by string concatenation: the case's schedule array becomes the value of
    // "zeitplan".
    Szenario szenario("anruf.json", std::string(R"({"zeit_ab": "erste_daten", "zeitplan": )") + fall.zeitplan + "}");
    CaptureLauf lauf(szenario);
    ASSERT_TRUE(lauf.warteAufEreignis("bereit")) << lauf.prozess().fehlerAusgabe();
    // Only cases with a switch wait for the event; the others have nothing to wait for.
    if (fall.wechsel > 0) {
      ASSERT_TRUE(lauf.warteAufEreignis("geraet_gewechselt")) << lauf.prozess().fehlerAusgabe();
    }
    // Well past the last notification and its 300 ms of debounce.
    ASSERT_TRUE(lauf.warteAufAudio(1.2));
    pruefeSauberesEnde(lauf, lauf.beenden());

    auto wechsel = lauf.ereignisse("geraet_gewechselt");
    ASSERT_EQ(wechsel.size(), fall.wechsel) << lauf.prozess().fehlerAusgabe();
    // A device switch reports itself as "geraet_gewechselt", never as "neu_aufgebaut".
    EXPECT_TRUE(lauf.ereignisse("neu_aufgebaut").empty());
    if (fall.wechsel == 0) continue;
    EXPECT_EQ(schluessel(wechsel[0]), kSitzungsSchluessel);
    // The switch's session runs at 44100 Hz, the source rate of the new device, where the first
    // session ran at 48000 Hz.
    EXPECT_EQ(wechsel[0]["quelle_rate"], 44100);
    // The rebuild waits 300 ms after the last notification, which came that
    // long after the first sample (1 ms for the rounding of either time).
    const auto bereitMs = lauf.ereignisse("bereit")[0]["erstes_sample_ms"].get<std::int64_t>();
    // For the first case the switched session's first sample must be at least bereitMs + 400 + 300
    // - 1, which is bereitMs + 699 ms.
    EXPECT_GE(wechsel[0]["erstes_sample_ms"].get<std::int64_t>(), bereitMs + fall.letzteBenachrichtigungMs + 300 - 1);
  }
}

// A process that appears later under an excluded bundle prefix is noticed and causes one rebuild
// with reason "ausschluss". Its tone must be heard before that rebuild and be gone after it.
TEST(CaptureUmbau, NeuerProzessUnterIgnoriertemPraefixWirdAusgeschlossen) {
  // The process starts 100 ms after the first sample, so after the first
  // session was built and before the first exclusion check.
  Szenario szenario("anruf.json", R"({
    "zeit_ab": "erste_daten",
    "prozesse": [{"objekt": 100, "pid": 4100, "bundle": "com.example.anruf", "ausgabe": true,
                  "ton": {"art": "sinus", "frequenz_hz": 440, "amplitude": 0.3}}],
    "zeitplan": [{"ms": 100, "aktion": "erscheint",
                  "prozess": {"objekt": 103, "pid": 4103, "bundle": "com.example.klingel.helfer", "ausgabe": true,
                              "ton": {"art": "sinus", "frequenz_hz": 1250, "amplitude": 0.3}}}]})");
  // The diagnostic environment variable makes the tool write "diagnose" events, and the gap length
  // in one of them is needed below.
  CaptureLauf lauf(szenario,
                   {{"--ignoriere-bundle-praefix", "com.example.klingel"}, {{"ZAVREN_AUDIO_DIAGNOSE", "1"}}, 16000});
  ASSERT_TRUE(lauf.warteAufEreignis("bereit")) << lauf.prozess().fehlerAusgabe();
  ASSERT_TRUE(lauf.warteAufEreignis("neu_aufgebaut")) << lauf.prozess().fehlerAusgabe();
  // Two bytes per output sample, so this is the sample index reached when the rebuild was
  // reported.
  const size_t beimUmbau = lauf.prozess().ausgabeBytes() / 2;
  // The wait is given in seconds of audio: the samples so far at 16 kHz plus 0.6 s after the
  // rebuild.
  ASSERT_TRUE(lauf.warteAufAudio(static_cast<double>(beimUmbau) / 16000.0 + 0.6));
  pruefeSauberesEnde(lauf, lauf.beenden());

  auto neu = lauf.ereignisse("neu_aufgebaut");
  ASSERT_EQ(neu.size(), 1u);
  EXPECT_EQ(neu[0]["grund"], "ausschluss");
  auto s = samples(lauf.prozess().ausgabe());
  // Heard from its start until the old session's end, gone after the
  // rebuild. The old session ended one gap before the new session's first
  // sample; the output keeps wall-clock time from the first sample on.
  std::optional<double> lueckeMs;
  // If several diagnostic events carry a gap, the last one wins.
  for (const auto& d : lauf.ereignisse("diagnose"))
    if (d.contains("luecke_ms")) lueckeMs = d["luecke_ms"].get<double>();
  ASSERT_TRUE(lueckeMs) << lauf.prozess().fehlerAusgabe();
  // The old session's end within the output, measured from the first sample. For example, a
  // rebuild starting 900 ms after the first sample with a 250 ms gap puts the old end at 650 ms.
  const double altesEndeMs = static_cast<double>(neu[0]["erstes_sample_ms"].get<std::int64_t>() -
                                                 lauf.ereignisse("bereit")[0]["erstes_sample_ms"].get<std::int64_t>()) -
                             *lueckeMs;
  // Under 500 ms the window in which the tone is heard is too short to measure, so the test is
  // skipped, not failed.
  if (altesEndeMs < 500)
    GTEST_SKIP() << "die alte Sitzung endete " << altesEndeMs
                 << " ms nach dem ersten Sample, zu früh, um den Ton vor dem Ausschluss zu hören: "
                    "die erste Ausschlussprüfung kam so kurz nach dem Start nur auf einer überlasteten Maschine";
  // From 200 ms (3200 samples) up to 50 ms before the old end, at 16 samples per ms, the helper's
  // tone must be clearly present.
  EXPECT_GT(pegel(s, 3200, static_cast<size_t>((altesEndeMs - 50) * 16), 1250, 16000), 0.2);
  // From 200 ms after the rebuild point up to 100 ms before the end, the excluded tone must be
  // silent while the call tone is intact.
  EXPECT_LT(pegel(s, beimUmbau + 3200, s.size() - 1600, 1250, 16000), 0.001);
  EXPECT_NEAR(pegel(s, beimUmbau + 3200, s.size() - 1600, 440, 16000), 0.3, 0.03);
}

// An excluded process that quits must not cause a rebuild, since the session already leaves it
// out.
TEST(CaptureUmbau, BeendeterAusgeschlossenerProzessBautNichtNeuAuf) {
  // It quits after the first session left it out.
  Szenario szenario("anruf.json",
                    R"({"zeit_ab": "erste_daten", "zeitplan": [{"ms": 300, "aktion": "verschwindet", "objekt": 101}]})");
  // The pid option excludes pid 4101 from the start, so the first session never includes it.
  CaptureLauf lauf(szenario, {{"--ignoriere-pid", "4101"}, {}, 16000});
  ASSERT_TRUE(lauf.warteAufEreignis("bereit")) << lauf.prozess().fehlerAusgabe();
  // Past the first exclusion check, 2 s after the first build.
  ASSERT_TRUE(lauf.warteAufAudio(2.6));
  pruefeSauberesEnde(lauf, lauf.beenden());
  // Neither a rebuild nor a warning may follow the disappearance of object 101.
  EXPECT_TRUE(lauf.ereignisse("neu_aufgebaut").empty()) << lauf.prozess().fehlerAusgabe();
  EXPECT_TRUE(lauf.ereignisse("warnung").empty()) << lauf.prozess().fehlerAusgabe();
}

// The output timeline stays continuous across rebuilds: the tone's phase,
// which the simulation ties to absolute time, is the same before and after
// every gap, and every gap is filled with silence of its length.
TEST(CaptureUmbau, ZeitleisteBleibtUeberNeuaufbautenStetig) {
  // The zeitleiste scenario carries its own scheduled device switch.
  Szenario szenario("zeitleiste.json");
  CaptureLauf lauf(szenario, {{}, {{"ZAVREN_AUDIO_DIAGNOSE", "1"}}, 16000});
  // The device switch of the scenario first, then two signals: each rebuild
  // is over before the next trigger comes.
  ASSERT_TRUE(lauf.warteAufEreignis("bereit")) << lauf.prozess().fehlerAusgabe();
  // The first rebuild comes from the device switch and must finish before the signals.
  ASSERT_TRUE(lauf.warteAufEreignis("geraet_gewechselt")) << lauf.prozess().fehlerAusgabe();
  lauf.prozess().signal(SIGUSR1);
  ASSERT_TRUE(lauf.warteAufEreignis("neu_aufgebaut")) << lauf.prozess().fehlerAusgabe();
  lauf.prozess().signal(SIGUSR1);
  // Waits for the second "neu_aufgebaut", so the second signal is fully handled before more audio
  // is counted.
  ASSERT_TRUE(lauf.warteAufEreignis("neu_aufgebaut", 2)) << lauf.prozess().fehlerAusgabe();
  // 32000 bytes is one second of output at 16 kHz with 2 bytes a sample.
  const double bisher = static_cast<double>(lauf.prozess().ausgabeBytes()) / 32000.0;
  ASSERT_TRUE(lauf.warteAufAudio(bisher + 0.5));
  pruefeSauberesEnde(lauf, lauf.beenden());
  EXPECT_EQ(lauf.ereignisse("geraet_gewechselt")[0]["quelle_rate"], 44100);

  auto s = samples(lauf.prozess().ausgabe());
  // The gaps: runs of exact zeros (the tone never stays at 0 for 10 ms).
  struct Luecke {
    size_t von, bis;
  };
  std::vector<Luecke> luecken;
  // Finds runs of exact zeros. A run counts as a gap only if it is at least 160 samples (10 ms)
  // long and ends before the output does, so the silent padding at the end is skipped.
  for (size_t i = 0; i < s.size();) {
    if (s[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && s[j] == 0) ++j;
    // j < s.size() drops a zero run that reaches the end of the output.
    if (j - i >= 160 && j < s.size()) luecken.push_back({i, j});
    i = j;
  }
  auto diagnose = lauf.ereignisse("diagnose");
  std::vector<double> lueckenMs;
  for (const auto& d : diagnose)
    if (d.contains("luecke_ms")) lueckenMs.push_back(d["luecke_ms"].get<double>());
  // Three gaps: one for the device switch and one for each signal, as measured by the tool.
  ASSERT_EQ(lueckenMs.size(), 3u) << lauf.prozess().fehlerAusgabe();
  // The same three gaps must be found in the samples themselves, in the same order as the measured
  // ones.
  ASSERT_EQ(luecken.size(), 3u);
  for (size_t k = 0; k < luecken.size(); ++k) {
    SCOPED_TRACE(k);
    // Each new tap took 200 ms to create; the silence is as long as the gap
    // the pump measured (a few samples of the converter's edges aside).
    EXPECT_GE(lueckenMs[k], 200);
    // 16 samples per ms; 40 samples (2.5 ms) of slack covers the converter's edges.
    EXPECT_NEAR(static_cast<double>(luecken[k].bis - luecken[k].von), lueckenMs[k] * 16, 40);
  }

  // The tone's phase against the absolute output index, in 100 ms windows
  // that keep 30 ms away from every edge.
  const double w = 2 * std::numbers::pi * 440 / 16000;
  // Correlates the window with a 440 Hz phasor indexed by the absolute output position, so a tone
  // continuous in absolute time yields the same angle in every window. A 1600-sample window holds
  // exactly 44 periods.
  auto phase = [&](size_t von, size_t bis) {
    std::complex<double> x = 0;
    // The phasor uses n, not n - von, so a slip in the timeline shows as a shift in angle. A slip
    // of 5 samples would shift it by about 0.86 rad.
    for (size_t n = von; n < bis; ++n) x += static_cast<double>(s[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return std::arg(x);
  };
  std::vector<std::pair<size_t, size_t>> abschnitte;
  // Skip the first 100 ms, and keep 480 samples (30 ms) away from both sides of each gap.
  size_t anfang = 1600;
  for (const auto& l : luecken) {
    abschnitte.push_back({anfang, l.von - 480});
    anfang = l.bis + 480;
  }
  // The last section stops 100 ms before the end to avoid the padding.
  abschnitte.push_back({anfang, s.size() - 1600});
  // Three gaps split the output into four sections.
  ASSERT_EQ(abschnitte.size(), 4u);
  // The first full window is the reference every other window is compared with.
  const double bezug = phase(abschnitte[0].first, abschnitte[0].first + 1600);
  for (size_t a = 0; a < abschnitte.size(); ++a) {
    SCOPED_TRACE(a);
    for (size_t von = abschnitte[a].first; von + 1600 <= abschnitte[a].second; von += 1600) {
      // std::remainder folds the difference into [-π, π], so a tiny drift across the wrap point
      // does not look like a jump of 2π.
      const double d = std::remainder(phase(von, von + 1600) - bezug, 2 * std::numbers::pi);
      // 0.6 rad is about 3.5 samples at 440 Hz, so any gap longer or shorter than the real time
      // that passed would fail here.
      EXPECT_LT(std::abs(d), 0.6) << "Fenster ab " << von;
    }
  }
}

// If a rebuild fails, whether caused by a signal or a device switch, the tool ends with code 2 and
// one error, yet still tears down and reports.
TEST(CaptureUmbau, GescheiterterNeuaufbauEndetMitCode2) {
  struct Fall {
    const char* name;
    const char* zeitplan;
    bool signal;
    const char* detail;
  };
  const Fall faelle[] = {
      {"SIGUSR1", "[]", true,
       "Neuaufbau (signal): AudioHardwareCreateProcessTap: OSStatus 560492391 ('!hog'): "
       "Systemaudio-Aufnahme ist nicht erlaubt"},
      {"Gerätewechsel", R"([{"ms": 300, "aktion": "standard_ausgabe", "geraet": 51}])", false,
       "Neuaufbau (geraet): AudioHardwareCreateProcessTap: OSStatus 560492391 ('!hog'): "
       "Systemaudio-Aufnahme ist nicht erlaubt"},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    // The failure is tied to call number 2 of AudioHardwareCreateProcessTap, which lets the first
    // build through and hits only the rebuild.
    Szenario szenario("anruf.json", std::string(R"({"zeit_ab": "erste_daten",
                                                    "aufruffehler": [{"aufruf": "AudioHardwareCreateProcessTap", "nummer": 2, "status": "!hog"}],
                                                    "zeitplan": )") +
                                        fall.zeitplan + "}");
    CaptureLauf lauf(szenario);
    ASSERT_TRUE(lauf.warteAufEreignis("bereit")) << lauf.prozess().fehlerAusgabe();
    if (fall.signal) lauf.prozess().signal(SIGUSR1);
    // No explicit end is asked for; the tool must stop by itself after the failed rebuild.
    EXPECT_EQ(lauf.warteAufEnde(), 2) << lauf.prozess().fehlerAusgabe();

    auto fehler = lauf.ereignisse("fehler");
    ASSERT_EQ(fehler.size(), 1u) << lauf.prozess().fehlerAusgabe();
    // Compared as dumped text, so the key order and the exact detail, including the rebuild's
    // reason, must match.
    EXPECT_EQ(fehler[0].dump(), Json({{"art", "fehler"}, {"code", "keine_berechtigung"}, {"detail", fall.detail}}).dump());
    // The clean-up still ran: whole frames, every byte counted, nothing left.
    auto beendet = lauf.ereignisse("beendet");
    ASSERT_EQ(beendet.size(), 1u);
    EXPECT_EQ(beendet[0]["bytes"], lauf.prozess().ausgabeBytes());
    EXPECT_EQ(beendet[0]["rest_geraete"], 0);
    EXPECT_EQ(beendet[0]["rest_taps"], 0);
    // A multiple of 3200 bytes, one 100 ms frame at 16 kHz with 2 bytes a sample.
    EXPECT_EQ(lauf.prozess().ausgabeBytes() % 3200, 0u);
  }
}

// ---- start and end ------------------------------------------------------------

TEST(CaptureStart, FehlschlagIstEinFehlerAufStderrOhnePCMMitCode2) {
  // Each failure during start must end with code 2 and no PCM on standard output, and stderr must
  // hold exactly the listed lines.
  struct Fall {
    const char* name;
    const char* patch;
    std::vector<std::string> zeilen;
  };
  // Refused consent changes the error code of a failing tap to "keine_berechtigung" and is
  // preceded by its warning. The same failure without it stays "core_audio".
  const Fall faelle[] = {
      {"kein Ausgabegerät", R"({"standard_ausgabe": 0})",
       {R"j({"art":"fehler","code":"core_audio","detail":"DefaultOutputDevice: kein Standard-Ausgabegerät"})j"}},
      {"Tap verweigert", R"({"aufruffehler": [{"aufruf": "AudioHardwareCreateProcessTap", "status": "!hog"}]})",
       {R"j({"art":"fehler","code":"keine_berechtigung","detail":"AudioHardwareCreateProcessTap: OSStatus 560492391 ('!hog'): Systemaudio-Aufnahme ist nicht erlaubt"})j"}},
      {"Tap scheitert bei verweigerter Zustimmung",
       R"({"zustimmung": {"audio": 1}, "aufruffehler": [{"aufruf": "AudioHardwareCreateProcessTap", "status": "what"}]})",
       {R"j({"art":"warnung","code":"keine_berechtigung","detail":"Systemaudio-Aufnahme ist für die startende App verweigert; der Tap liefert nur Stille"})j",
        R"j({"art":"fehler","code":"keine_berechtigung","detail":"AudioHardwareCreateProcessTap: OSStatus 2003329396 ('what'): Systemaudio-Aufnahme ist nicht erlaubt"})j"}},
      {"Tap scheitert sonst", R"({"aufruffehler": [{"aufruf": "AudioHardwareCreateProcessTap", "status": "what"}]})",
       {R"j({"art":"fehler","code":"core_audio","detail":"AudioHardwareCreateProcessTap: OSStatus 2003329396 ('what')"})j"}},
      {"Tap ohne ID", R"({"aufruffehler": [{"aufruf": "AudioHardwareCreateProcessTap", "ohne_id": true}]})",
       {R"j({"art":"fehler","code":"core_audio","detail":"AudioHardwareCreateProcessTap: OSStatus 0 (0)"})j"}},
      {"16-Bit-Format", R"({"tap_format": {"bits": 16, "gleitkomma": false}})",
       {R"j({"art":"fehler","code":"core_audio","detail":"TapFormat: nicht unterstütztes Format (ID 'lpcm', Flags 12, 16 Bit)"})j"}},
      {"Aggregat ohne ID", R"({"aufruffehler": [{"aufruf": "AudioHardwareCreateAggregateDevice", "ohne_id": true}]})",
       {R"j({"art":"fehler","code":"core_audio","detail":"AudioHardwareCreateAggregateDevice: kein Gerät zurückgegeben"})j"}},
      {"IOProc ohne ID", R"({"aufruffehler": [{"aufruf": "AudioDeviceCreateIOProcIDWithBlock", "ohne_id": true}]})",
       {R"j({"art":"fehler","code":"core_audio","detail":"AudioDeviceCreateIOProcIDWithBlock: keine IOProc-ID"})j"}},
      {"Start scheitert", R"({"aufruffehler": [{"aufruf": "AudioDeviceStart", "status": "!dev"}]})",
       {R"j({"art":"fehler","code":"core_audio","detail":"AudioDeviceStart: OSStatus 560227702 ('!dev')"})j"}},
      {"Rate unlesbar", R"({"lesefehler": [{"objekt": "aggregat", "eigenschaft": "nsrt", "status": "who?"}]})",
       {R"j({"art":"fehler","code":"core_audio","detail":"NominalSampleRate(Aggregat): OSStatus 2003332927 ('who?')"})j"}},
      {"Szenario ungültig", R"({"prozesse": [{"objekt": 100}]})",
       {}},  // the simulation's own message; only its code is checked
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    Szenario szenario("anruf.json", fall.patch);
    CaptureLauf lauf(szenario);
    // The tool must end by itself after a failed start.
    EXPECT_EQ(lauf.warteAufEnde(), 2);
    EXPECT_EQ(lauf.prozess().ausgabeBytes(), 0u);
    auto zeilen = lauf.prozess().fehlerZeilen();
    // An empty list marks the invalid scenario, whose message text belongs to the simulation; only
    // its kind and code are checked.
    if (fall.zeilen.empty()) {
      ASSERT_EQ(zeilen.size(), 1u);
      auto e = Json::parse(zeilen[0]);
      EXPECT_EQ(e["art"], "fehler");
      EXPECT_EQ(e["code"], "simulation");
    } else {
      EXPECT_EQ(zeilen, fall.zeilen);
    }
  }
}

// Closing the reader of standard output counts as an orderly end with code 0, not as an error.
TEST(CaptureEnde, LeserGehtWegEndetMitCode0) {
  Szenario szenario("anruf.json");
  CaptureLauf lauf(szenario);
  ASSERT_TRUE(lauf.warteAufEreignis("bereit")) << lauf.prozess().fehlerAusgabe();
  ASSERT_TRUE(lauf.warteAufAudio(0.3));
  // The tool's next write to standard output then finds no reader.
  lauf.prozess().ausgabeLeserSchliessen();
  EXPECT_EQ(lauf.warteAufEnde(), 0) << lauf.prozess().fehlerAusgabe();
  EXPECT_TRUE(lauf.ereignisse("fehler").empty()) << lauf.prozess().fehlerAusgabe();
  auto beendet = lauf.ereignisse("beendet");
  ASSERT_EQ(beendet.size(), 1u);
  // The teardown still runs after the reader is gone and leaves nothing behind.
  EXPECT_EQ(beendet[0]["rest_geraete"], 0);
  EXPECT_EQ(beendet[0]["rest_taps"], 0);
}

// Diagnostic output appears only when the variable is exactly "1"; "true", "0" and an unset
// variable give none.
TEST(CaptureEnde, DiagnoseNurBeiGenauEins) {
  struct Fall {
    std::optional<std::string> wert;
    bool diagnose;
  };
  const Fall faelle[] = {{"1", true}, {"true", false}, {"0", false}, {std::nullopt, false}};
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.wert.value_or("(nicht gesetzt)"));
    Szenario szenario("anruf.json");
    CaptureOptionen o;
    // Set only when the case has a value, so the last case runs with the variable absent.
    if (fall.wert) o.umgebung["ZAVREN_AUDIO_DIAGNOSE"] = *fall.wert;
    CaptureLauf lauf(szenario, o);
    ASSERT_TRUE(lauf.warteAufEreignis("bereit")) << lauf.prozess().fehlerAusgabe();
    pruefeSauberesEnde(lauf, lauf.beenden());
    auto zeilen = lauf.prozess().fehlerZeilen();
    const std::string diagnose = R"j({"art":"diagnose","vor_abbau_geraete":1,"vor_abbau_taps":1})j";
    if (fall.diagnose) {
      ASSERT_GE(zeilen.size(), 2u);
      // The diagnostic line comes second to last, right before "beendet", and counts one device
      // and one tap still present before teardown.
      EXPECT_EQ(zeilen[zeilen.size() - 2], diagnose);
    } else {
      EXPECT_TRUE(lauf.ereignisse("diagnose").empty()) << lauf.prozess().fehlerAusgabe();
    }
  }
}

// Faults during teardown become "core_audio" warnings, never errors, and the exit code stays 0.
// The final event reports what is left over.
TEST(CaptureEnde, AbbauUndRestpruefung) {
  struct Fall {
    const char* name;
    const char* patch;
    std::vector<std::string> warnungen;  // detail texts, in order
    int restGeraete, restTaps;
  };
  // A foreign device whose UID carries the tool's prefix counts as a leftover, while a device with
  // an unreadable UID is passed over without a warning. A system that clears up within 300 ms
  // leaves nothing; one that takes 3000 ms leaves both the device and the tap.
  const Fall faelle[] = {
      {"fremdes Gerät mit unserem Präfix, eine UID unlesbar",
       R"({"geraete": [{"objekt": 50, "uid": "BuiltInSpeakerDevice", "rate": 48000},
                       {"objekt": 60, "uid": "com.zavrenstack.zavren-audio.FREMD", "rate": 48000}],
           "lesefehler": [{"objekt": 50, "eigenschaft": "uid ", "status": "!obj"}]})",
       {"nach dem Abbau noch vorhanden: 1 Aggregatgerät(e), 0 Tap(s)"}, 1, 0},
      {"System räumt etwas später ab", R"({"abbau": {"tap_verzoegerung_ms": 300, "geraet_verzoegerung_ms": 300}})",
       {}, 0, 0},
      {"System räumt nicht rechtzeitig ab", R"({"abbau": {"tap_verzoegerung_ms": 3000, "geraet_verzoegerung_ms": 3000}})",
       {"nach dem Abbau noch vorhanden: 1 Aggregatgerät(e), 1 Tap(s)"}, 1, 1},
      {"Stopp scheitert", R"({"aufruffehler": [{"aufruf": "AudioDeviceStop", "status": "nope"}]})",
       {"AudioDeviceStop: OSStatus 1852797029 ('nope')"}, 0, 0},
      {"Abbau scheitert überall",
       R"({"aufruffehler": [{"aufruf": "AudioDeviceDestroyIOProcID", "status": "!obj"},
                            {"aufruf": "AudioHardwareDestroyAggregateDevice", "status": "!obj"},
                            {"aufruf": "AudioHardwareDestroyProcessTap", "status": "!obj"}]})",
       {"AudioDeviceDestroyIOProcID: OSStatus 560947818 ('!obj')",
        "AudioHardwareDestroyAggregateDevice: OSStatus 560947818 ('!obj')",
        "AudioHardwareDestroyProcessTap: OSStatus 560947818 ('!obj')",
        "nach dem Abbau noch vorhanden: 1 Aggregatgerät(e), 1 Tap(s)"},
       1, 1},
      {"Geräteliste unlesbar", R"({"lesefehler": [{"objekt": "system", "eigenschaft": "dev#", "status": "!obj"}]})",
       {"Abbau-Prüfung nicht möglich: Devices (Größe): OSStatus 560947818 ('!obj')"}, 0, 0},
      {"Listener nicht anzumelden",
       R"({"aufruffehler": [{"aufruf": "AudioObjectAddPropertyListenerBlock", "status": "!obj"}]})",
       {"AudioObjectAddPropertyListenerBlock(NominalSampleRate(Aggregat)): OSStatus 560947818 ('!obj')",
        "AudioObjectAddPropertyListenerBlock(NominalSampleRate(Ausgabegeraet)): OSStatus 560947818 ('!obj')",
        "AudioObjectAddPropertyListenerBlock(DefaultOutputDevice): OSStatus 560947818 ('!obj')"},
       0, 0},
      {"Listener nicht abzumelden",
       R"({"aufruffehler": [{"aufruf": "AudioObjectRemovePropertyListenerBlock", "status": "!obj"}]})",
       {"AudioObjectRemovePropertyListenerBlock: OSStatus 560947818 ('!obj')",
        "AudioObjectRemovePropertyListenerBlock(NominalSampleRate(Aggregat)): OSStatus 560947818 ('!obj')",
        "AudioObjectRemovePropertyListenerBlock(NominalSampleRate(Ausgabegeraet)): OSStatus 560947818 ('!obj')"},
       0, 0},
  };
  // A failed stop alone gives one warning, and the remaining teardown still leaves nothing. Failed
  // listener registrations give three warnings, yet the run still reaches "bereit".
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    Szenario szenario("anruf.json", fall.patch);
    CaptureLauf lauf(szenario);
    ASSERT_TRUE(lauf.warteAufEreignis("bereit")) << lauf.prozess().fehlerAusgabe();
    // Exit code 0 in every case, whatever warnings came before.
    EXPECT_EQ(lauf.beenden(), 0);
    std::vector<std::string> warnungen;
    for (const auto& w : lauf.ereignisse("warnung")) {
      EXPECT_EQ(w["code"], "core_audio");
      warnungen.push_back(w["detail"]);
    }
    // The warnings must match in number and in order.
    EXPECT_EQ(warnungen, fall.warnungen);
    auto beendet = lauf.ereignisse("beendet");
    ASSERT_EQ(beendet.size(), 1u);
    EXPECT_EQ(beendet[0]["bytes"], lauf.prozess().ausgabeBytes());
    EXPECT_EQ(beendet[0]["rest_geraete"], fall.restGeraete);
    EXPECT_EQ(beendet[0]["rest_taps"], fall.restTaps);
  }
}

// A teardown call that hangs for 20 s is cut off after 5 s. The tool then ends with code 1, the
// last line is the "abbau_haengt" warning, and no "beendet" is written.
TEST(CaptureEnde, HaengenderAbbauWirdNach5SekundenAbgebrochen) {
  Szenario szenario("anruf.json",
                    R"({"aufruffehler": [{"aufruf": "AudioHardwareDestroyAggregateDevice", "verzoegerung_ms": 20000}]})");
  CaptureLauf lauf(szenario);
  ASSERT_TRUE(lauf.warteAufEreignis("bereit")) << lauf.prozess().fehlerAusgabe();
  // Code 1 here, unlike the 0 of an orderly end and the 2 of a failed start or rebuild.
  EXPECT_EQ(lauf.beenden(), 1);
  auto zeilen = lauf.prozess().fehlerZeilen();
  ASSERT_FALSE(zeilen.empty());
  EXPECT_EQ(zeilen.back(), R"j({"art":"warnung","code":"abbau_haengt","detail":"Abbau dauerte über 5 s, harter Abbruch"})j");
  EXPECT_TRUE(lauf.ereignisse("beendet").empty());
}

}  // namespace
}  // namespace zavren::test
