// `capture --ignoriere-pid <host>` through the real binary on a private
// PulseAudio and a private PipeWire server, where the host plays nothing
// itself: its players are its grandchildren (tests/capture/werkzeuge/
// gastgeber.cpp starts each through a child of its own). The one that plays
// before the capture starts and the one that starts later are both left out,
// while an unrelated player is heard at its level. A `parec` of the sink's
// monitor, recorded beside the capture, shows that all three tones really
// play on the sink at the same level.
#include <signal.h>

#include "klangserver/echter_server.h"

namespace zavren::test {
namespace {

constexpr double kFremd = 1000;  // the unrelated player
constexpr double kFrueh = 3000;  // the host's grandchild that plays before the capture starts
constexpr double kSpaet = 3500;  // the one the host starts while the capture runs

// This test asks who is in and who is out; how whole the included streams
// are is the fidelity tests' question. A dropout of the server under load
// takes a few dB off the unrelated tone for a moment and spreads a little of
// it over every frequency, so the bounds leave room for that and still tell
// an excluded tone (at 0 dB when it leaks) from one that is out.
constexpr double kFremdToleranzDb = 6;
constexpr double kNachkommenAbstandDb = 60;

class NachkommenEcht : public EchterServer {
 protected:
  // The host, with the server's environment; kept until the end of the test
  // (ending it ends its descendants).
  Prozess& gastgeber() {
    auto o = server_->optionen();
    o.eingabe = Eingabe::pipe;
    return spiele(std::make_unique<Prozess>(ZAVREN_WERKZEUG_gastgeber, std::move(o)));
  }

  // Level of a tone in [von, bis) seconds of a 16000 Hz mono recording.
  static double pegelZwischen(const std::string& pcm, double frequenz, double von, double bis) {
    return pegel(samples(pcm), sampleVon(von), sampleVon(bis), frequenz, kRate);
  }
};

TEST_P(NachkommenEcht, SpielerDerKinderFehlenFremdeSindZuHoeren) {
  const std::string monitor = std::string(Klangserver::kSenkeA) + ".monitor";
  auto& parec = spiele(server_->starte("parec", {"--device=" + monitor, "--format=s16le", "--rate=16000",
                                                 "--channels=1", "--latency-msec=20", "--raw"}));
  spiele(server_->paplay(ton(kFremd)));
  Prozess& host = gastgeber();
  host.eingabeSchreiben("paplay " + ton(kFrueh) + "\n");
  ASSERT_TRUE(warteAufStroeme(2)) << server_->pactl({"list", "sink-inputs"}).ausgabe;

  auto& c = capture({"--ignoriere-pid", std::to_string(host.pid())});
  auto bereit = ereignis(c, "bereit");
  ASSERT_TRUE(bereit) << c.fehlerAusgabe();
  const std::int64_t erstesMs = (*bereit)["erstes_sample_ms"].get<std::int64_t>();

  // Before the late player: the grandchild that played from the start is out.
  {
    constexpr double von = kEingeschwungen, bis = kEingeschwungen + 1.0;
    ASSERT_TRUE(warteAufSamples(c, sampleVon(bis))) << c.fehlerAusgabe();
    const double fremd = pegelZwischen(c.ausgabe(), kFremd, von, bis);
    EXPECT_NEAR(db(fremd / kPegel), 0.0, kFremdToleranzDb) << "unrelated player at " << fremd;
    EXPECT_LE(db(pegelZwischen(c.ausgabe(), kFrueh, von, bis) / fremd), -kNachkommenAbstandDb) << "grandchild from before";
  }

  // A grandchild started while the capture runs: out once the exclusion
  // check (every 2 s) has rebuilt the session without it.
  host.eingabeSchreiben("paplay " + ton(kSpaet) + "\n");
  ASSERT_GE(stromStartMs(2), 0) << server_->pactl({"list", "sink-inputs"}).ausgabe;
  auto neu = ereignis(c, "neu_aufgebaut");
  ASSERT_TRUE(neu) << c.fehlerAusgabe();
  EXPECT_EQ((*neu)["grund"], "ausschluss");
  {
    const double ab = static_cast<double>((*neu)["erstes_sample_ms"].get<std::int64_t>() - erstesMs) / 1000.0;
    const double von = ab + kEingeschwungen, bis = von + 1.0;
    ASSERT_TRUE(warteAufSamples(c, sampleVon(bis))) << c.fehlerAusgabe();
    const double fremd = pegelZwischen(c.ausgabe(), kFremd, von, bis);
    EXPECT_NEAR(db(fremd / kPegel), 0.0, kFremdToleranzDb) << "unrelated player at " << fremd;
    EXPECT_LE(db(pegelZwischen(c.ausgabe(), kFrueh, von, bis) / fremd), -kNachkommenAbstandDb) << "grandchild from before";
    EXPECT_LE(db(pegelZwischen(c.ausgabe(), kSpaet, von, bis) / fremd), -kNachkommenAbstandDb) << "grandchild started later";
  }
  beendenUndPruefen(c);

  // The monitor beside it: all three tones play on the sink (what the
  // capture left out was there to leave out). A player that falls behind
  // under load dips its own tone in the monitor by a few dB (measured 6 dB
  // over a second); one that does not play is 60 dB and more down.
  const double parecSek = static_cast<double>(parec.ausgabeBytes() / 2) / kRate;
  ASSERT_GE(parecSek, 1.5);
  const std::string aufnahme = parec.ausgabe();
  const double fremd = pegelZwischen(aufnahme, kFremd, parecSek - 1.1, parecSek - 0.1);
  EXPECT_GT(db(fremd / kPegel), -kFremdToleranzDb) << "unrelated player in the monitor at " << fremd;
  for (double frequenz : {kFrueh, kSpaet})
    EXPECT_NEAR(db(pegelZwischen(aufnahme, frequenz, parecSek - 1.1, parecSek - 0.1) / fremd), 0.0, 12.0)
        << frequenz << " Hz in the monitor";
}

INSTANTIATE_TEST_SUITE_P(Klangserver, NachkommenEcht, ::testing::Values(Art::pulseaudio, Art::pipewire), artName);

}  // namespace
}  // namespace zavren::test
