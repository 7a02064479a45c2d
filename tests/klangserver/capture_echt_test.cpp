// `capture` through the real binary on a private PulseAudio and a private
// PipeWire server: what plays on the default sink is in the PCM at its level,
// excluded players are not, late players join, late excluded ones go, and a
// change of the default sink moves the recording to it.
#include <signal.h>

#include <sstream>

#include "klangserver/echter_server.h"

namespace zavren::test {
namespace {

using CaptureEcht = EchterServer;

// Level of a tone in a window of the capture, in seconds from its start.
double pegelIn(const Prozess& p, double frequenz, double vonSek, double bisSek) {
  const auto s = samples(p.ausgabe());
  return pegel(s, static_cast<std::size_t>(vonSek * kRate), static_cast<std::size_t>(bisSek * kRate), frequenz, kRate);
}

// An excluded tone in a window of the capture (fremdPegel).
FremdPegel fremdIn(const Prozess& p, double frequenz, double vonSek, double bisSek, double bezug) {
  return fremdPegel(samples(p.ausgabe()), static_cast<std::size_t>(vonSek * kRate),
                    static_cast<std::size_t>(bisSek * kRate), frequenz, bezug);
}

TEST_P(CaptureEcht, TonAufSeinemPegelAusgeschlosseneUnterNeunzigDezibel) {
  spiele(server_->paplay(ton(1000)));
  auto& perPid = spiele(server_->paplay(ton(3000)));
  spiele(server_->paplay(ton(3500), {"application.id=org.zavren.Stoerer.Glocke"}));
  ASSERT_TRUE(warteAufStroeme(3)) << server_->pactl({"list", "sink-inputs"}).ausgabe;

  auto& c = capture({"--ignoriere-pid", std::to_string(perPid.pid()), "--ignoriere-bundle-praefix", "org.zavren.Stoerer"});
  auto bereit = ereignis(c, "bereit");
  ASSERT_TRUE(bereit) << c.fehlerAusgabe();
  EXPECT_EQ((*bereit)["quelle_rate"], Klangserver::kRateA);
  constexpr double von = kEingeschwungen, bis = kEingeschwungen + 1.0;
  ASSERT_TRUE(warteAufSamples(c, sampleVon(bis))) << c.fehlerAusgabe();

  const double ein = pegelIn(c, 1000, von, bis);
  EXPECT_NEAR(db(ein / kPegel), 0.0, 1.0) << "1 kHz at " << ein;
  const auto perPidPegel = fremdIn(c, 3000, von, bis, ein);
  EXPECT_TRUE(ausgeschlossenStill(perPidPegel)) << "excluded by pid: " << perPidPegel;
  const auto perPraefixPegel = fremdIn(c, 3500, von, bis, ein);
  EXPECT_TRUE(ausgeschlossenStill(perPraefixPegel)) << "excluded by bundle prefix: " << perPraefixPegel;
  beendenUndPruefen(c);
}

// Nothing plays when the capture starts; a player that starts a second into
// it is heard within 200 ms of its start, dated right. On PulseAudio, whose
// null sink renders as far ahead as its clients allow, also with the sink
// suspended when the capture starts (module-suspend-on-idle).
TEST_P(CaptureEcht, SpaeterSpielerInnerhalbVon200msGehoert) {
  for (const auto& fall : serverFaelle()) {
    SCOPED_TRACE(fall.name);
    ASSERT_NO_FATAL_FAILURE(fallStarten(fall));
    auto& c = capture();
    auto bereit = ereignis(c, "bereit");
    ASSERT_TRUE(bereit) << c.fehlerAusgabe();
    ASSERT_TRUE(warteAufSamples(c, sampleVon(1.0)));
    const std::int64_t erstesMs = (*bereit)["erstes_sample_ms"].get<std::int64_t>();

    const auto e = einsatz([&] { return server_->paplay(ton(1000)); }, 0);
    ASSERT_NO_FATAL_FAILURE(einsatzPruefen(c, erstesMs, e, 1000, kPegel));
    const double gelistet = static_cast<double>(e.gelistetMs - erstesMs) / 1000.0;
    EXPECT_NEAR(db(pegelIn(c, 1000, gelistet + 0.3, gelistet + 1.3) / kPegel), 0.0, 1.0);
    beendenUndPruefen(c);
  }
}

// An excluded player that starts while capture runs: by pid (a shell that
// waits for a line and then becomes the player, so its pid is known before)
// or by bundle prefix. Nothing else plays: the rebuild that drops it splices
// two sessions, and a splice in a tone spreads over every frequency (about
// -80 dB at 2 kHz from it in a one-second window), which would hide what is
// measured here.
enum class Ausschluss { pid, praefix };

class SpaeterAusgeschlossen : public EchterServer {};

TEST_P(SpaeterAusgeschlossen, IstNachZweiEinhalbSekundenWeg) {
  for (Ausschluss art : {Ausschluss::pid, Ausschluss::praefix}) {
    SCOPED_TRACE(art == Ausschluss::pid ? "--ignoriere-pid" : "--ignoriere-bundle-praefix");
    spieler_.clear();
    std::unique_ptr<Prozess> wartend;
    std::vector<std::string> args;
    if (art == Ausschluss::pid) {
      wartend = server_->starte("sh", {"-c", "read zeile && exec paplay \"$0\"", ton(3000)}, {}, Eingabe::pipe);
      args = {"--ignoriere-pid", std::to_string(wartend->pid())};
    } else {
      args = {"--ignoriere-bundle-praefix", "org.zavren.Stoerer"};
    }
    auto& c = capture(args);
    auto bereit = ereignis(c, "bereit");
    ASSERT_TRUE(bereit) << c.fehlerAusgabe();
    ASSERT_TRUE(warteAufSamples(c, sampleVon(0.5)));
    const std::int64_t erstesMs = (*bereit)["erstes_sample_ms"].get<std::int64_t>();

    if (art == Ausschluss::pid) {
      wartend->eingabeSchreiben("los\n");
      spiele(std::move(wartend));
    } else {
      spiele(server_->paplay(ton(3000), {"application.id=org.zavren.Stoerer.Glocke"}));
    }
    const std::int64_t startMs = stromStartMs(0);
    ASSERT_GE(startMs, 0);
    const double startSek = static_cast<double>(startMs - erstesMs) / 1000.0;
    ASSERT_TRUE(warteAufSamples(c, sampleVon(startSek + 3.5))) << c.fehlerAusgabe();

    const auto fremd = fremdIn(c, 3000, startSek + 2.5, startSek + 3.5, kPegel);
    EXPECT_TRUE(ausgeschlossenStill(fremd)) << fremd << "\n" << c.fehlerAusgabe();
    auto neu = ereignisseDerArt(c.fehlerAusgabe(), "neu_aufgebaut");
    ASSERT_FALSE(neu.empty()) << c.fehlerAusgabe();
    EXPECT_EQ(neu[0]["grund"], "ausschluss");
    beendenUndPruefen(c);
    tool_.clear();
  }
}

TEST_P(CaptureEcht, NativerSpielerAufSeinemPegelUndPerPidAusschliessbar) {
  if (!pipewire()) GTEST_SKIP() << "native PipeWire players exist only on PipeWire";
  spiele(server_->pwPlay(ton(1000)));
  auto& perPid = spiele(server_->pwPlay(ton(3000)));
  ASSERT_TRUE(warteAufStroeme(2));
  auto& c = capture({"--ignoriere-pid", std::to_string(perPid.pid())});
  ASSERT_TRUE(ereignis(c, "bereit")) << c.fehlerAusgabe();
  constexpr double von = kEingeschwungen, bis = kEingeschwungen + 1.0;
  ASSERT_TRUE(warteAufSamples(c, sampleVon(bis)));
  const double ein = pegelIn(c, 1000, von, bis);
  EXPECT_NEAR(db(ein / kPegel), 0.0, 1.0) << "1 kHz at " << ein;
  const auto fremd = fremdIn(c, 3000, von, bis, ein);
  EXPECT_TRUE(ausgeschlossenStill(fremd)) << fremd;
  beendenUndPruefen(c);
}

TEST_P(CaptureEcht, NeueStandardsenkeGibtGeraetGewechseltUndWirdAufgenommen) {
  // One tone on each sink, each held there, so the recording tells which
  // sink it comes from.
  spiele(server_->paplay(ton(1000), {}, Klangserver::kSenkeA));
  spiele(server_->paplay(ton(2000), {}, Klangserver::kSenkeB));
  ASSERT_TRUE(warteAufStroeme(2));
  auto& c = capture();
  ASSERT_TRUE(ereignis(c, "bereit")) << c.fehlerAusgabe();
  constexpr double von = kEingeschwungen, bis = kEingeschwungen + 0.5;
  ASSERT_TRUE(warteAufSamples(c, sampleVon(bis)));
  EXPECT_NEAR(db(pegelIn(c, 1000, von, bis) / kPegel), 0.0, 1.0) << "sink A";
  EXPECT_LE(db(pegelIn(c, 2000, von, bis) / kPegel), -kAbstandDb) << "sink B is not the default";

  ASSERT_TRUE(server_->standardSenkeSetzen(Klangserver::kSenkeB));
  auto gewechselt = ereignis(c, "geraet_gewechselt");
  ASSERT_TRUE(gewechselt) << c.fehlerAusgabe();
  EXPECT_EQ((*gewechselt)["quelle_rate"], Klangserver::kRateB);
  const double ab = static_cast<double>(c.ausgabeBytes() / 2) / kRate;
  ASSERT_TRUE(warteAufSamples(c, sampleVon(ab + bis)));
  EXPECT_NEAR(db(pegelIn(c, 2000, ab + von, ab + bis) / kPegel), 0.0, 1.0) << "sink B after the change";
  // The first tone belongs in the mix exactly when it plays on the new
  // default sink too: PulseAudio 15+ moves the streams of the old default
  // sink to the new one (also one placed by its client), and WirePlumber
  // decides for itself. Whatever the server did, the capture follows it.
  std::size_t aufB = 0;
  {
    std::istringstream senken(server_->pactl({"list", "sinks", "short"}).ausgabe);
    std::string zeile, indexB;
    while (std::getline(senken, zeile))
      if (zeile.find(Klangserver::kSenkeB) != std::string::npos) indexB = zeile.substr(0, zeile.find('\t'));
    std::istringstream eingaenge(server_->pactl({"list", "sink-inputs", "short"}).ausgabe);
    while (std::getline(eingaenge, zeile)) {
      std::istringstream felder(zeile);
      std::string index, senke;
      felder >> index >> senke;
      if (senke == indexB) ++aufB;
    }
  }
  if (aufB == 2) {
    EXPECT_NEAR(db(pegelIn(c, 1000, ab + von, ab + bis) / kPegel), 0.0, 1.0) << "moved to sink B";
  } else {
    EXPECT_LE(db(pegelIn(c, 1000, ab + von, ab + bis) / kPegel), -kAbstandDb) << "still on sink A";
  }
  beendenUndPruefen(c);
}

INSTANTIATE_TEST_SUITE_P(Klangserver, CaptureEcht, ::testing::Values(Art::pulseaudio, Art::pipewire), artName);
INSTANTIATE_TEST_SUITE_P(Klangserver, SpaeterAusgeschlossen, ::testing::Values(Art::pulseaudio, Art::pipewire), artName);

}  // namespace
}  // namespace zavren::test
