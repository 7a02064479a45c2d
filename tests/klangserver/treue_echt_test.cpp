// `capture` as faithful as the server's own monitor, through the real binary
// on a private PulseAudio and a private PipeWire server: steady tones stay
// whole in every frame from the first on, an excluded player that comes and
// goes leaves no step in the others, a second capture disturbs nobody, and
// silence holds no recording open.
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "klangserver/treue_messung.h"

namespace zavren::test {
namespace {

using TreueEcht = TreueMessung;

// Steady tones, each from its own player, all playing before the capture
// starts, and no other recorder of the sink's monitor: the sink runs as far
// ahead as the players let it, and every tone is in the first frame after
// "bereit" all the same. A parec of the monitor started once the capture is
// ready, at the capture's latency, is the reference when the capture is not
// whole.
TEST_P(TreueEcht, StetigeToeneVomErstenFrameAnGanz) {
  for (std::size_t anzahl : {2u, 8u}) {
    SCOPED_TRACE(std::to_string(anzahl) + " players");
    tool_.clear();
    spieler_.clear();
    const std::vector<double> toene(kTreueToene.begin(), kTreueToene.begin() + static_cast<std::ptrdiff_t>(anzahl));
    for (double f : toene) spieleTon(f);
    ASSERT_TRUE(warteBisSpielen(anzahl)) << server_->pactl({"list", "sink-inputs"}).ausgabe;

    auto& c = capture();
    ASSERT_TRUE(ereignis(c, "bereit")) << c.fehlerAusgabe();
    // At the capture's own latency: it changes nothing the sink does.
    auto parec = server_->parecMonitor(Klangserver::kSenkeA, 50);
    constexpr std::size_t kFrames = 30;
    ASSERT_TRUE(warteAufSamples(c, kFrames * kFrame)) << c.fehlerAusgabe();
    const auto s = samples(c.ausgabe());

    const auto pegel = pegelJeFenster(s, 0, kFrames * kFrame, toene, kRate, kFrame);
    for (std::size_t t = 0; t < toene.size(); ++t) {
      const double mitte = median(std::vector<double>(pegel[t].begin() + 1, pegel[t].end()));
      EXPECT_NEAR(db(mitte / kTreuePegel), 0.0, 1.0)
          << toene[t] << " Hz: median level " << db(mitte) << " dBFS, written at " << db(kTreuePegel) << " dBFS";
      // Every stream is there from the first frame; the frame may begin a
      // few milliseconds before the recordings' first data, which takes up
      // to about 1 dB off its level.
      EXPECT_NEAR(db(pegel[t][0] / mitte), 0.0, 3.0)
          << toene[t] << " Hz: " << db(pegel[t][0] / mitte)
          << " dB against its median in the first frame after \"bereit\", expected the whole tone there";
    }
    const auto referenz = samples(parec->ausgabe());
    const auto abweichungen = pegelAbweichungen(s, kFrame, kFrames * kFrame, toene, kRate, kFrame, kFrameGrenzeDb);
    const auto beimMonitor = pegelAbweichungen(referenz, referenz.size() - std::min(referenz.size(), kFrames * kFrame),
                                               referenz.size(), toene, kRate, kFrame, kFrameGrenzeDb);
    // What the user hears is the server's mix: a dropout of the server shows
    // in its monitor too and is no fault of the capture's. A tone may stray
    // in as many frames as it strays in the monitor over the same 3 s, and
    // one more for a dropout that falls on a frame border in one of the two.
    const auto ausreisser = [&](const std::vector<std::int16_t>& x, std::size_t von, std::size_t bis) {
      const auto p = pegelJeFenster(x, von, bis, toene, kRate, kFrame);
      std::vector<std::size_t> zahl(toene.size(), 0);
      for (std::size_t t = 0; t < toene.size(); ++t) {
        const double mitte = median(p[t]);
        for (double w : p[t]) zahl[t] += std::abs(db(w / mitte)) > kFrameGrenzeDb ? 1 : 0;
      }
      return zahl;
    };
    const auto vomWerkzeug = ausreisser(s, kFrame, kFrames * kFrame);
    const auto vomMonitor =
        ausreisser(referenz, referenz.size() - std::min(referenz.size(), kFrames * kFrame), referenz.size());
    bool wieDerMonitor = true;
    for (std::size_t t = 0; t < toene.size(); ++t) wieDerMonitor = wieDerMonitor && vomWerkzeug[t] <= vomMonitor[t] + 1;
    EXPECT_TRUE(wieDerMonitor)
        << "frames after the first in which a steady tone strays from its median:\n"
        << abweichungen << "the sink's monitor recorded beside it, over its last 3 s: "
        << (beimMonitor.empty() ? std::string("every frame within the same bound\n") : "\n" + beimMonitor);
    beendenUndPruefen(c);
  }
}

// An excluded player that is a client of the server before the capture
// starts, as the host application is, and plays a tone of 1.5 s while two
// included players play on: the capture goes over to per-stream recordings
// and back to the sink's monitor. (A process that becomes a client only
// after the capture started is found by the look for new processes every
// 2 s, a case of its own.)
TEST_P(TreueEcht, AusgeschlossenerSpielerKommtUndGehtOhneSprung) {
  const std::vector<double> toene{kTreueToene[0], kTreueToene[2], kFremdton};  // two included, then the excluded
  spieleTon(toene[0]);
  spieleTon(toene[1]);
  ASSERT_TRUE(warteBisSpielen(2)) << server_->pactl({"list", "sink-inputs"}).ausgabe;
  auto& fremd = spiele(server_->starte(ZAVREN_WERKZEUG_zuruf_spieler,
                                       {std::to_string(kFremdton), std::to_string(kTreuePegel), "1.5"}, {},
                                       Eingabe::pipe));
  auto steht = [&](const char* zeile) {
    return fremd.warte([&](const std::string& out, const std::string&) { return out.find(zeile) != std::string::npos; });
  };
  ASSERT_TRUE(steht("verbunden")) << fremd.fehlerAusgabe();
  auto& c = capture({"--ignoriere-pid", std::to_string(fremd.pid())});
  auto bereit = ereignis(c, "bereit");
  ASSERT_TRUE(bereit) << c.fehlerAusgabe();
  // The switches are judged here, not the start: a PulseAudio null sink
  // that nothing recorded at a low latency gives a new recording its first
  // data only once what it rendered ahead for the players has played (up
  // to 2 s, docs/linux.md), and the capture is silent until then.
  ASSERT_TRUE(warteBisImMix(c, {toene[0], toene[1]})) << "the included tones never came: " << c.fehlerAusgabe();
  const std::size_t ab = c.ausgabeBytes() / 2;
  ASSERT_TRUE(warteAufSamples(c, ab + sampleVon(1.0))) << c.fehlerAusgabe();

  fremd.eingabeSchreiben("los\n");
  const std::int64_t startMs = stromStartMs(2);
  ASSERT_GE(startMs, 0) << "the excluded player's stream never appeared";
  ASSERT_TRUE(steht("gespielt")) << "the excluded player did not finish its tone: " << fremd.fehlerAusgabe();
  ASSERT_TRUE(warteBis([&] { return stroeme().size() == 2; }));
  const double start = imAusgang(*bereit, startMs);
  const double ende = imAusgang(*bereit, wandMs());
  ASSERT_TRUE(warteAufSamples(c, sampleVon(ende + 1.0))) << c.fehlerAusgabe();
  const auto s = samples(c.ausgabe());
  const std::string zeiten = "the excluded player started at " + std::to_string(start) + " s and ended by " +
                             std::to_string(ende) + " s";

  // Out in every frame from 150 ms after its start on: while it plays, and
  // after it ended, when the capture records the sink's monitor again. A
  // cross-fade between two recordings that hold a tone a fraction of a
  // sample apart spreads a trace over every frequency (measured about
  // -80 dB in its frame); it is told from the excluded tone by frequencies
  // nobody plays beside it, and judged by the phase and level checks below.
  // Beside it, two frequencies nobody plays, off the harmonics of the others.
  const std::vector<double> mitRuhe{toene[0], toene[1], kFremdton, kFremdton - 162, kFremdton + 184};
  constexpr double ausNach = 0.15;
  const auto pegel = pegelJeFenster(s, sampleVon(start + ausNach), s.size(), mitRuhe, kRate, kFrame);
  ASSERT_FALSE(pegel[2].empty());
  std::optional<std::size_t> schlimmster;
  auto ueberRuhe = [&](std::size_t k) { return db(pegel[2][k] / std::max(pegel[3][k], pegel[4][k])); };
  for (std::size_t k = 0; k < pegel[2].size(); ++k) {
    if (db(pegel[2][k] / kTreuePegel) <= -kAbstandDb || ueberRuhe(k) <= 6.0) continue;
    if (!schlimmster || pegel[2][k] > pegel[2][*schlimmster]) schlimmster = k;
  }
  if (schlimmster) {
    ADD_FAILURE() << "the excluded tone at " << db(pegel[2][*schlimmster] / kTreuePegel)
                  << " dB against its written level, " << ueberRuhe(*schlimmster)
                  << " dB above frequencies nobody plays, in the frame at "
                  << start + ausNach + static_cast<double>(*schlimmster * kFrame) / kRate
                  << " s; expected out of the capture from " << ausNach * 1000 << " ms after its start on; "
                  << zeiten;
  }
  const auto abweichungen = pegelAbweichungen(s, ab, s.size(), toene, kRate, kFrame, kFrameGrenzeDb, 2);
  EXPECT_TRUE(abweichungen.empty()) << "frames in which an included tone strays from its median (" << zeiten
                                    << "):\n"
                                    << abweichungen;
  const auto sprung = groessterPhasensprung(s, ab, s.size(), toene, kRate, kPhasenFenster, 2);
  EXPECT_LE(sprung.samples, kSprungGrenze) << "phase step of " << sprung.samples << " samples in the "
                                           << sprung.frequenz << " Hz tone at " << sprung.sekunde << " s; " << zeiten;
  beendenUndPruefen(c);
}

// A second capture that starts and ends while a first one and a parec of the
// sink's monitor record the same players: neither of those two notices.
TEST_P(TreueEcht, ZweiteAufnahmeStoertNiemanden) {
  const std::vector<double> toene{kTreueToene[0], kTreueToene[2]};
  for (double f : toene) spieleTon(f);
  ASSERT_TRUE(warteBisSpielen(2)) << server_->pactl({"list", "sink-inputs"}).ausgabe;

  // What the first capture and the parec show from the second capture's
  // start to 1 s after its end: steps and dips, one text each, empty when
  // whole.
  struct Befund {
    std::string erste, parec;
  };
  auto versuch = [&]() -> std::optional<Befund> {
    auto& erste = capture();
    if (!ereignis(erste, "bereit")) return std::nullopt;
    auto parec = server_->parecMonitor();
    if (!warteBisImMix(*parec, toene) || !warteAufSamples(*parec, sampleVon(1.0))) return std::nullopt;
    const std::size_t ersteVon = erste.ausgabeBytes() / 2;
    const std::size_t parecVon = parec->ausgabeBytes() / 2;

    auto& zweite = capture();
    if (!ereignis(zweite, "bereit") || !warteAufSamples(zweite, sampleVon(1.0))) return std::nullopt;
    beendenUndPruefen(zweite);
    if (!warteAufSamples(erste, erste.ausgabeBytes() / 2 + sampleVon(1.0)) ||
        !warteAufSamples(*parec, parec->ausgabeBytes() / 2 + sampleVon(1.0)))
      return std::nullopt;

    auto urteil = [&](const std::string& name, const std::string& ausgabe, std::size_t von) {
      const auto s = samples(ausgabe);
      std::ostringstream text;
      const auto abweichungen = pegelAbweichungen(s, von, s.size(), toene, kRate, kFrame, kFrameGrenzeDb);
      if (!abweichungen.empty())
        text << name << ": frames from the second capture's start to 1 s after its end in which a tone strays "
             << "from its median:\n" << abweichungen;
      const auto sprung = groessterPhasensprung(s, von, s.size(), toene, kRate, kPhasenFenster);
      if (sprung.samples > kSprungGrenze)
        text << name << ": phase step of " << sprung.samples << " samples in the " << sprung.frequenz
             << " Hz tone at " << sprung.sekunde << " s (the span judged begins at "
             << static_cast<double>(von) / kRate << " s)\n";
      return text.str();
    };
    Befund befund{urteil("first capture", erste.ausgabe(), ersteVon), urteil("parec", parec->ausgabe(), parecVon)};
    beendenUndPruefen(erste);
    return befund;
  };

  // A busy machine makes the server drop quanta now and then, which steps
  // and dips every recording of the sink at random moments, parec's too (on
  // PipeWire beside other real-time tests, often several a second). Where
  // parec shows one, the attempt says nothing and is made again, up to three
  // times; a disturbance of the first capture alone is the tool's.
  std::string verlauf;
  for (int i = 0; i < 3; ++i) {
    const auto befund = versuch();
    ASSERT_TRUE(befund) << "a capture or the parec did not start or deliver";
    if (befund->erste.empty() && befund->parec.empty()) return;
    verlauf += "attempt " + std::to_string(i + 1) + ":\n" + befund->erste + befund->parec;
    if (befund->parec.empty()) FAIL() << verlauf;
  }
  GTEST_SKIP() << "the server's own monitor was disturbed in every attempt: too busy a machine to judge\n"
               << verlauf;
}

// A recorder of the sink's monitor that runs before the capture, at a
// latency of its own, records the same with or without it: the capture's
// start, a player that joins while it runs, and its end leave no step and
// no dip in it. A busy server drops a quantum now and then, which steps
// every recording of the sink at a random moment: up to three captures are
// made one after another, and one that leaves the recorder whole is enough
// (the tool's own disturbance would show at the same moments every time).
TEST_P(TreueEcht, ParecVorDerAufnahmeBleibtUngestoert) {
  const std::vector<double> toene{kTreueToene[0], kTreueToene[2]};
  for (double f : toene) spieleTon(f);
  ASSERT_TRUE(warteBisSpielen(2)) << server_->pactl({"list", "sink-inputs"}).ausgabe;
  auto parec = server_->parecMonitor(Klangserver::kSenkeA, 500);
  ASSERT_TRUE(warteBisImMix(*parec, toene)) << "the sink's monitor never held both tones";

  std::string verlauf;
  for (std::size_t versuch = 0; versuch < 3; ++versuch) {
    ASSERT_TRUE(warteAufSamples(*parec, parec->ausgabeBytes() / 2 + sampleVon(1.0)));
    const std::size_t von = parec->ausgabeBytes() / 2;
    auto& c = capture();
    ASSERT_TRUE(ereignis(c, "bereit")) << c.fehlerAusgabe();
    ASSERT_TRUE(warteAufSamples(c, sampleVon(1.0))) << c.fehlerAusgabe();
    spieleTon(kTreueToene[4 + versuch]);
    ASSERT_TRUE(warteBisSpielen(3 + versuch)) << server_->pactl({"list", "sink-inputs"}).ausgabe;
    ASSERT_TRUE(warteAufSamples(c, c.ausgabeBytes() / 2 + sampleVon(1.0))) << c.fehlerAusgabe();
    beendenUndPruefen(c);
    ASSERT_TRUE(warteAufSamples(*parec, parec->ausgabeBytes() / 2 + sampleVon(1.5)));

    const auto s = samples(parec->ausgabe());
    std::ostringstream befund;
    const auto abweichungen = pegelAbweichungen(s, von, s.size(), toene, kRate, kFrame, kFrameGrenzeDb);
    if (!abweichungen.empty())
      befund << "frames of the parec from the capture's start to 1.5 s after its end in which a tone strays from "
                "its median:\n"
             << abweichungen;
    const auto sprung = groessterPhasensprung(s, von, s.size(), toene, kRate, kPhasenFenster);
    if (sprung.samples > kSprungGrenze)
      befund << "phase step of " << sprung.samples << " samples in the parec's " << sprung.frequenz
             << " Hz tone at " << sprung.sekunde << " s (the span judged begins at "
             << static_cast<double>(von) / kRate << " s)\n";
    if (befund.str().empty()) return;
    verlauf += "capture " + std::to_string(versuch + 1) + ":\n" + befund.str();
  }
  FAIL() << verlauf;
}

// Nothing plays: the output is silence at the pace of real time, and the
// first player is heard at once. On PipeWire the tool keeps no recording on
// the server then; on PulseAudio it keeps exactly one, of the sink's
// monitor, whose latency keeps the null sink from rendering far ahead (with
// module-suspend-on-idle it also keeps the sink from suspending).
TEST_P(TreueEcht, StilleHaeltHoechstensDenMonitorUndDerErsteSpielerIstGleichDa) {
  for (const auto& fall : serverFaelle()) {
    SCOPED_TRACE(fall.name);
    ASSERT_NO_FATAL_FAILURE(fallStarten(fall));
    auto& c = capture();
    auto bereit = ereignis(c, "bereit");
    ASSERT_TRUE(bereit) << c.fehlerAusgabe();
    ASSERT_TRUE(warteAufSamples(c, sampleVon(2.5))) << c.fehlerAusgabe();

    const auto aufnahmen = aufnahmenVon(c.pid());
    if (pipewire()) {
      EXPECT_TRUE(aufnahmen.empty()) << "the server lists recordings of the tool after 2.5 s of silence, expected "
                                        "none:\n"
                                     << aufnahmen;
    } else {
      std::string monitorIndex;
      for (const auto& z : zeilen(server_->pactl({"list", "short", "sources"}).ausgabe))
        if (z.find(std::string(Klangserver::kSenkeA) + ".monitor") != std::string::npos)
          monitorIndex = z.substr(0, z.find('\t'));
      EXPECT_EQ(zeilen(aufnahmen).size(), 1u) << aufnahmen;
      EXPECT_NE(aufnahmen.find("Source: " + monitorIndex), std::string::npos)
          << "expected one recording of the sink's monitor (source " << monitorIndex << "):\n"
          << aufnahmen;
    }
    const double wand = imAusgang(*bereit, wandMs());
    const double ausgabe = static_cast<double>(c.ausgabeBytes() / 2) / kRate;
    EXPECT_NEAR(ausgabe, wand, 0.3) << "seconds of output against seconds since the first sample";
    auto still = samples(c.ausgabe());
    const auto lautestes =
        std::max_element(still.begin(), still.end(), [](auto a, auto b) { return std::abs(a) < std::abs(b); });
    EXPECT_LE(std::abs(*lautestes), 1) << "loudest sample while nothing plays, at "
                                       << static_cast<double>(lautestes - still.begin()) / kRate << " s";

    const auto e = einsatz([&] { return server_->paplay(ton(kTreueToene[0], 30, kTreuePegel)); }, 0);
    ASSERT_NO_FATAL_FAILURE(einsatzPruefen(c, (*bereit)["erstes_sample_ms"].get<std::int64_t>(), e, kTreueToene[0],
                                           kTreuePegel));
    beendenUndPruefen(c);
  }
}

INSTANTIATE_TEST_SUITE_P(Klangserver, TreueEcht, ::testing::Values(Art::pulseaudio, Art::pipewire), artName);

}  // namespace
}  // namespace zavren::test
