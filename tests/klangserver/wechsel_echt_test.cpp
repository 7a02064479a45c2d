// `capture` follows the server when streams change sinks, through the real
// binary on a private PulseAudio and a private PipeWire server: a player that
// follows the default output to a new sink is heard at its level in the new
// session, and one moved away and back leaves and rejoins. Each case runs
// with nothing excluded (the sink's own mix serves) and with an excluded
// player beside it (the streams are recorded one by one).
#include "klangserver/treue_messung.h"

namespace zavren::test {
namespace {

using WechselEcht = TreueMessung;

const double kGefolgt = kTreueToene[0];  // the tone of the player that follows the default or is moved

struct WechselFall {
  const char* name;
  bool mitAusschluss;
};
constexpr WechselFall kWechselFaelle[] = {{"nothing excluded", false}, {"an excluded player beside it", true}};

// The sink the player follows becomes another one: set as the new default,
// or removed (as a USB headset unplugged). The player plays on the new
// default, and the new session holds it at its level.
enum class Geraetewechsel { gesetzt, entfernt };

class WechselEchtGeraet : public TreueMessung {
 protected:
  void wechseln(Geraetewechsel art) {
    for (const auto& fall : kWechselFaelle) {
      SCOPED_TRACE(fall.name);
      if (&fall != kWechselFaelle) {
        ASSERT_NO_FATAL_FAILURE(neuerServer());
      }
      std::string modul;
      if (art == Geraetewechsel::entfernt) {
        auto geladen = server_->pactl({"load-module", "module-null-sink", "sink_name=zavren_senke_c",
                                       "rate=48000", "channels=2"});
        ASSERT_EQ(geladen.code, 0) << geladen.fehler;
        modul = zeilen(geladen.ausgabe).at(0);
        ASSERT_TRUE(server_->standardSenkeSetzen("zavren_senke_c")) << server_->pactl({"info"}).ausgabe;
        server_->pactl({"set-sink-volume", "zavren_senke_c", "100%"});
      }
      const std::string alt = *server_->standardSenke();

      const std::vector<double> toene{kGefolgt, kFremdton};
      auto& gefolgt = spieleTon(kGefolgt);
      std::vector<std::string> args;
      if (fall.mitAusschluss) args = {"--ignoriere-pid", std::to_string(spieleTon(kFremdton).pid())};
      ASSERT_TRUE(warteBisSpielen(fall.mitAusschluss ? 2 : 1)) << server_->pactl({"list", "sink-inputs"}).ausgabe;
      ASSERT_TRUE(warteBisAufSenke(gefolgt.pid(), alt));
      auto& c = capture(args);
      auto bereit = ereignis(c, "bereit");
      ASSERT_TRUE(bereit) << c.fehlerAusgabe();
      ASSERT_TRUE(warteAufSamples(c, sampleVon(1.0))) << c.fehlerAusgabe();

      if (art == Geraetewechsel::gesetzt) {
        ASSERT_TRUE(server_->standardSenkeSetzen(Klangserver::kSenkeB));
      } else {
        ASSERT_EQ(server_->pactl({"unload-module", modul}).code, 0);
      }
      auto gewechselt = ereignis(c, "geraet_gewechselt");
      ASSERT_TRUE(gewechselt) << c.fehlerAusgabe() << server_->pactl({"info"}).ausgabe;
      const auto neu = server_->standardSenke();
      ASSERT_TRUE(neu && *neu != alt) << server_->pactl({"info"}).ausgabe;
      ASSERT_TRUE(warteBisAufSenke(gefolgt.pid(), *neu))
          << "the server did not move the player to the new default sink " << *neu << ":\n"
          << server_->pactl({"list", "sink-inputs"}).ausgabe;

      // In the new session from its first frame on, and at its level once
      // steady.
      const double ab = imAusgang(*bereit, (*gewechselt)["erstes_sample_ms"].get<std::int64_t>());
      const double von = ab + kEingeschwungen, bis = von + 1.0;
      ASSERT_TRUE(warteAufSamples(c, sampleVon(bis))) << c.fehlerAusgabe();
      const auto s = samples(c.ausgabe());
      const auto gehoert = gehoertAb(s, kGefolgt, kTreuePegel, ab, bis);
      ASSERT_TRUE(gehoert) << "the followed player was never heard in the new session, which began at " << ab << " s";
      EXPECT_LE(*gehoert - ab, kEinsatzFrist)
          << "the followed player heard " << (*gehoert - ab) * 1000 << " ms into the new session on " << *neu;
      EXPECT_NEAR(pegelDb(s, von, bis, toene, 0), 0.0, 1.0)
          << "the followed player's tone " << kEingeschwungen << " s into the session on " << *neu
          << ", in dB against its written level";
      if (fall.mitAusschluss) {
        EXPECT_LE(pegelDb(s, von, bis, toene, 1), -kAbstandDb) << "the excluded tone on " << *neu;
      }
      beendenUndPruefen(c);
    }
  }
};

TEST_P(WechselEchtGeraet, NeueStandardsenkeGesetzt) { wechseln(Geraetewechsel::gesetzt); }
TEST_P(WechselEchtGeraet, StandardsenkeEntfernt) { wechseln(Geraetewechsel::entfernt); }

// `pactl move-sink-input` to the other sink and back: the tone leaves the
// capture and comes back at its level.
TEST_P(WechselEcht, StromWegUndZurueck) {
  for (const auto& fall : kWechselFaelle) {
    SCOPED_TRACE(fall.name);
    if (&fall != kWechselFaelle) {
      ASSERT_NO_FATAL_FAILURE(neuerServer());
    }
    const std::vector<double> toene{kGefolgt, kFremdton};
    auto& bewegt = spieleTon(kGefolgt);
    std::vector<std::string> args;
    if (fall.mitAusschluss) args = {"--ignoriere-pid", std::to_string(spieleTon(kFremdton).pid())};
    ASSERT_TRUE(warteBisSpielen(fall.mitAusschluss ? 2 : 1)) << server_->pactl({"list", "sink-inputs"}).ausgabe;
    ASSERT_TRUE(warteBisAufSenke(bewegt.pid(), Klangserver::kSenkeA));
    auto& c = capture(args);
    auto bereit = ereignis(c, "bereit");
    ASSERT_TRUE(bereit) << c.fehlerAusgabe();
    ASSERT_TRUE(warteAufSamples(c, sampleVon(1.0))) << c.fehlerAusgabe();

    // The time of the move in the output: not before pactl was started, and
    // done by the time it returned (PulseAudio moves before it answers; on a
    // busy machine pactl may return long after). pipewire-pulse now and then
    // drops a move under load (the stream stays where it was): it is asked
    // again.
    struct Zug {
      double vor = -1, nach = -1;
    };
    auto verschieben = [&](const char* senke) {
      const auto strom = stromVon(bewegt.pid());
      EXPECT_TRUE(strom);
      if (!strom) return Zug{};
      for (int versuch = 0; versuch < 4; ++versuch) {
        const double vor = imAusgang(*bereit, wandMs());
        const auto l = server_->pactl({"move-sink-input", std::to_string(strom->index), senke});
        EXPECT_EQ(l.code, 0) << l.fehler;
        const double nach = imAusgang(*bereit, wandMs());
        if (warteBis([&] { auto s = stromVon(bewegt.pid()); return s && s->senke == senke; }, 3s))
          return Zug{vor, nach};
      }
      ADD_FAILURE() << "the server did not move the stream to " << senke << " (pactl move-sink-input "
                    << strom->index << "): " << server_->pactl({"list", "short", "sinks"}).ausgabe
                    << server_->pactl({"list", "short", "sink-inputs"}).ausgabe;
      return Zug{};
    };
    const Zug wegZug = verschieben(Klangserver::kSenkeB);
    const double weg = wegZug.nach;
    ASSERT_GE(weg, 0);
    ASSERT_TRUE(warteAufSamples(c, sampleVon(weg + 1.2))) << c.fehlerAusgabe();
    const Zug zurueckZug = verschieben(Klangserver::kSenkeA);
    const double zurueck = zurueckZug.nach;
    ASSERT_GE(zurueck, 0);
    // Back, it is measured once steady: with nothing else included no
    // recording is open while it is away, and a fresh recording of a
    // PulseAudio null sink may get its first data late (docs/linux.md).
    const double wiederVon = zurueck + kEingeschwungen, wiederBis = wiederVon + 1.0;
    ASSERT_TRUE(warteAufSamples(c, sampleVon(wiederBis))) << c.fehlerAusgabe();

    constexpr double kWegDb = 40;
    const auto s = samples(c.ausgabe());
    // Gone is gone from the sink's mix, a stream still recorded would be at
    // 0 dB. On a PulseAudio null sink what it had rendered ahead of the move
    // and could not take back plays out for a while (measured -29 to -49 dB
    // over the window below, with nothing else recording the sink at low
    // latency); whether its monitor carries all of that as the capture does is
    // still open, so there only the return is judged.
    if (pipewire()) {
      EXPECT_LE(pegelDb(s, weg + 0.4, zurueckZug.vor, toene, 0), -kWegDb)
          << "the moved tone from 0.4 s after its move to the other sink, in dB against its written level; expected "
             "out of the capture";
    }
    EXPECT_NEAR(pegelDb(s, wiederVon, wiederBis, toene, 0), 0.0, 1.0)
        << "the moved tone " << kEingeschwungen << " s after its move back, in dB against its written level";
    if (fall.mitAusschluss) {
      // Between the moves: a stream that leaves or comes stops or starts at
      // once, in the sink's own mix too, and that step spreads over every
      // frequency.
      const double ende = static_cast<double>(s.size()) / kRate;
      for (auto [von, bis] : {std::pair{0.5, wegZug.vor - 0.05}, std::pair{weg + 0.4, zurueckZug.vor - 0.05},
                              std::pair{wiederVon, ende}}) {
        EXPECT_LE(pegelDb(s, von, bis, toene, 1), -kAbstandDb)
            << "the excluded tone from " << von << " s to " << bis << " s, in dB against its written level";
      }
    }
    beendenUndPruefen(c);
  }
}

INSTANTIATE_TEST_SUITE_P(Klangserver, WechselEchtGeraet, ::testing::Values(Art::pulseaudio, Art::pipewire), artName);
INSTANTIATE_TEST_SUITE_P(Klangserver, WechselEcht, ::testing::Values(Art::pulseaudio, Art::pipewire), artName);

}  // namespace
}  // namespace zavren::test
