// The tap's mix: the pace is what every delivering recording holds, a hole
// is silence of its length, a recording that stops delivering sets no pace,
// and a hand-over to a new group of recordings places them by their
// content, so that the output goes on without a sample lost or doubled.
#ifdef ZAVREN_MIT_PULSE
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "plattform/pulse/pulse_ausrichtung.h"
#include "plattform/pulse/pulse_mischung.h"

namespace zavren::pulse {
namespace {

constexpr double kRate = 16000;  // probe 341 frames, 4000 frames of output looked back on, cross-fade 80

std::uint64_t jetzt() { return PulseStromPuffer::jetztNanos(); }

std::vector<float> rauschen(std::size_t n, unsigned saat) {
  std::mt19937 zufall(saat);
  std::uniform_real_distribution<float> wert(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (auto& x : v) x = wert(zufall);
  return v;
}

class PulseMischungTest : public ::testing::Test {
 protected:
  PulseMischung mischung{1, kRate};

  std::vector<float> mischen(std::uint32_t frames) {
    std::vector<float> aus(frames, 99.0f);
    mischung.mischen(aus.data(), frames);
    return aus;
  }
  // One round of the input procedure: what every delivering recording
  // holds, mixed onto `ausgabe`.
  void runde(std::vector<float>& ausgabe) {
    if (auto n = mischung.lieferbar(jetzt()); n && *n > 0) {
      auto aus = mischen(static_cast<std::uint32_t>(*n));
      ausgabe.insert(ausgabe.end(), aus.begin(), aus.end());
    }
  }
};

TEST_F(PulseMischungTest, TaktIstWasJedeLiefernedeAufnahmeHaelt) {
  PulseStromPuffer a{1, 8192}, b{1, 1024};
  a.gruppe = b.gruppe = 1;
  ASSERT_TRUE(mischung.einhaengen(&a));
  ASSERT_TRUE(mischung.einhaengen(&b));
  mischung.gruppeWaehlen(1);
  EXPECT_FALSE(mischung.lieferbar(jetzt())) << "nothing delivered: real time sets the pace";

  std::vector<float> halb(40, 0.5f), viertel(10, 0.25f);
  a.schreiben(halb.data(), 40);
  b.schreiben(viertel.data(), 10);
  b.schreiben(nullptr, 10);  // a hole
  EXPECT_EQ(mischung.lieferbar(jetzt()), 20u) << "as much as both hold";
  auto aus = mischen(20);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(aus[i], 0.75f) << i;
  for (int i = 10; i < 20; ++i) EXPECT_EQ(aus[i], 0.5f) << "the hole is silence of its length, " << i;

  // Neither delivers any more (corked): after a while real time leads.
  EXPECT_EQ(mischung.lieferbar(jetzt()), 0u);
  EXPECT_EQ(mischung.lieferbar(jetzt() + PulseMischung::kStummNanos + 1'000'000), std::nullopt)
      << "both silent that long";

  // A backlog far beyond any pace goes.
  std::vector<float> viel(mischung.hoechstStauFrames() + 10, 0.5f);
  a.schreiben(viel.data(), viel.size());
  EXPECT_EQ(mischung.lieferbar(jetzt()), 0u);
  EXPECT_EQ(a.verfuegbar(), 0u);
}

// The sink's monitor (the included sound plus an excluded one) hands over
// to the recording of the included sound alone, which the server started
// somewhere in the middle; and back again.
TEST_F(PulseMischungTest, UebergabeOhneVerlorenesOderDoppeltesSample) {
  const auto ton = rauschen(8000, 1);
  const auto stoerer = rauschen(8000, 2);
  PulseStromPuffer monitor{1, 8192}, einzeln{1, 8192}, zurueck{1, 8192};
  monitor.gruppe = 1;
  ASSERT_TRUE(mischung.einhaengen(&monitor));
  mischung.gruppeWaehlen(1);

  std::vector<float> ausgabe;
  std::size_t geschrieben = 0;  // frames of `ton` delivered so far
  auto liefern = [&](PulseStromPuffer& p, std::size_t ab, std::size_t n, bool mitStoerer) {
    std::vector<float> d(ton.begin() + static_cast<long>(ab), ton.begin() + static_cast<long>(ab + n));
    if (mitStoerer)
      for (std::size_t i = 0; i < n; ++i) d[i] += stoerer[ab + i];
    p.schreiben(d.data(), n);
  };

  // The monitor with the excluded sound in it, 50 frames a round.
  for (; geschrieben < 2000; geschrieben += 50) {
    liefern(monitor, geschrieben, 50, geschrieben >= 1500);
    runde(ausgabe);
  }
  // The per-stream recording starts 37 frames after the monitor's last
  // chunk, and its chunks end 20 frames behind what the output has taken
  // (its chunks come at other moments): the output waits for it.
  einzeln.gruppe = 2;
  einzeln.ausrichten = true;
  ASSERT_TRUE(mischung.einhaengen(&einzeln));
  mischung.gruppeWaehlen(2);
  const std::size_t einzelnAb = geschrieben + 37;
  std::size_t einzelnBis = einzelnAb;
  auto einzelnLiefern = [&](std::size_t bis) {
    if (bis > einzelnBis) {
      liefern(einzeln, einzelnBis, bis - einzelnBis, false);
      einzelnBis = bis;
    }
  };
  for (int i = 0; i < 20; ++i, geschrieben += 50) {
    liefern(monitor, geschrieben, 50, true);
    einzelnLiefern(geschrieben - 20);
    runde(ausgabe);
  }
  ASSERT_EQ(mischung.gespielteGruppe(), 2u) << "handed over";

  // Back to a monitor without the excluded sound, started 11 frames later.
  zurueck.gruppe = 3;
  zurueck.ausrichten = true;
  ASSERT_TRUE(mischung.einhaengen(&zurueck));
  mischung.gruppeWaehlen(3);
  const std::size_t zurueckAb = geschrieben + 11;
  std::size_t zurueckBis = zurueckAb;
  for (int i = 0; i < 20; ++i, geschrieben += 50) {
    einzelnLiefern(geschrieben - 20);
    if (geschrieben + 50 > zurueckAb) {
      liefern(zurueck, zurueckBis, geschrieben + 50 - zurueckBis, false);
      zurueckBis = geschrieben + 50;
    }
    runde(ausgabe);
  }
  ASSERT_EQ(mischung.gespielteGruppe(), 3u);

  // Every output frame is the included sound at its own position, plus the
  // excluded one only before the first hand-over ends.
  ASSERT_GT(ausgabe.size(), 3000u);
  std::size_t mitStoerer = 0;
  for (std::size_t i = 0; i < ausgabe.size(); ++i) {
    const float rest = ausgabe[i] - ton[i];
    if (i < 1500) {
      ASSERT_NEAR(rest, 0.0f, 1e-5f) << i;
    } else if (std::fabs(rest) > 1e-5f) {
      ASSERT_NEAR(rest, stoerer[i], std::fabs(stoerer[i]) + 1e-5f) << "only the excluded sound, faded, " << i;
      mitStoerer = i;
    }
  }
  EXPECT_GT(mitStoerer, 2000u);
  EXPECT_LT(mitStoerer, 2000u + 20 * 50) << "the excluded sound is out after the hand-over";
}

// A new recording that begins with silence (pipewire-pulse's first
// fragment of a new monitor recording) is placed by its first sound, and
// the monitor it takes over from, kept in step meanwhile, takes over again
// without a new place, only past the excluded sound's end.
TEST_F(PulseMischungTest, StilleVorneUndMitlaufenderMonitor) {
  const auto ton = rauschen(12000, 6);
  const auto stoerer = rauschen(12000, 7);
  PulseStromPuffer monitor{1, 8192}, einzeln{1, 8192};
  monitor.gruppe = 1;
  monitor.mitlaufen = true;
  ASSERT_TRUE(mischung.einhaengen(&monitor));
  mischung.gruppeWaehlen(1);

  std::vector<float> ausgabe;
  std::size_t geschrieben = 0;
  std::size_t stoererBis = 1000000;  // the excluded sound in the monitor, from 1500 to here
  auto monitorLiefern = [&](std::size_t n) {
    std::vector<float> d(ton.begin() + static_cast<long>(geschrieben), ton.begin() + static_cast<long>(geschrieben + n));
    for (std::size_t i = 0; i < n; ++i)
      if (geschrieben + i >= 1500 && geschrieben + i < stoererBis) d[i] += stoerer[geschrieben + i];
    monitor.schreiben(d.data(), n);
  };
  for (; geschrieben < 2000; geschrieben += 50) {
    monitorLiefern(50);
    runde(ausgabe);
  }

  // The per-stream recording: 400 frames of zeros, then the included sound
  // from 30 frames after the monitor's last chunk on.
  einzeln.gruppe = 2;
  einzeln.ausrichten = true;
  ASSERT_TRUE(mischung.einhaengen(&einzeln));
  mischung.gruppeWaehlen(2);
  const std::vector<float> null(400, 0.0f);
  einzeln.schreiben(null.data(), null.size());
  std::size_t einzelnBis = geschrieben + 30;
  // Rounds of 50 frames of the monitor, the per-stream recording up to
  // the same point.
  auto beideLiefern = [&](int runden) {
    for (int i = 0; i < runden; ++i) {
      monitorLiefern(50);
      geschrieben += 50;
      einzeln.schreiben(ton.data() + einzelnBis, geschrieben - einzelnBis);
      einzelnBis = geschrieben;
      runde(ausgabe);
    }
  };
  beideLiefern(20);
  ASSERT_EQ(mischung.gespielteGruppe(), 2u) << "placed by its first sound";

  // The excluded sound ends; its last 100 frames reach the monitor only
  // after the switch back is asked for, within the margin.
  stoererBis = geschrieben + 100;
  monitor.uebergabeAb = monitor.geschrieben() + 200;
  mischung.gruppeWaehlen(1);
  beideLiefern(30);
  ASSERT_EQ(mischung.gespielteGruppe(), 1u) << "back to the monitor";

  ASSERT_GT(ausgabe.size(), 3000u);
  std::size_t mitStoerer = 0;
  for (std::size_t i = 0; i < ausgabe.size(); ++i) {
    const float rest = ausgabe[i] - ton[i];
    if (std::fabs(rest) <= 1e-5f) continue;
    ASSERT_GE(i, 1500u) << "the included sound at its own position";
    ASSERT_NEAR(rest, stoerer[i], std::fabs(stoerer[i]) + 1e-5f) << "only the excluded sound, faded, " << i;
    mitStoerer = i;
  }
  EXPECT_LT(mitStoerer, 2000u + 20 * 50) << "the excluded sound is out after the first hand-over, and stays out";
}

// The first timeline of a session begins with the sink's first sound: the
// first hand-over waits for every recording's first data (a PulseAudio null
// sink may give it only seconds later), skips the silence a fresh recording
// of what plays begins with, and a monitor held beside an empty group is in
// step from its first delivery on; without data it hands over after
// `kErsteWechselFristNanos`.
TEST_F(PulseMischungTest, ErsteZeitlinieBeginntMitDemErstenKlang) {
  const auto ton = rauschen(1000, 8);
  PulseStromPuffer monitor{1, 1024}, einzeln{1, 1024};
  monitor.gruppe = 1;
  monitor.stilleVorweg = true;
  einzeln.gruppe = 1;
  einzeln.stilleVorweg = true;
  ASSERT_TRUE(mischung.einhaengen(&monitor));
  ASSERT_TRUE(mischung.einhaengen(&einzeln));
  mischung.gruppeWaehlen(1);

  const std::vector<float> null(100, 0.0f);
  monitor.schreiben(null.data(), 100);
  monitor.schreiben(ton.data(), 50);
  mischung.lieferbar(jetzt());
  EXPECT_EQ(mischung.gespielteGruppe(), 0u) << "one of the two has delivered nothing yet";
  einzeln.schreiben(null.data(), 50);
  mischung.lieferbar(jetzt());
  EXPECT_EQ(mischung.gespielteGruppe(), 0u) << "one of the two has delivered only silence";
  einzeln.schreiben(ton.data(), 50);
  EXPECT_EQ(mischung.lieferbar(jetzt()), 50u);
  EXPECT_EQ(mischung.gespielteGruppe(), 1u);
  const auto aus = mischen(50);
  for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(aus[i], 2 * ton[i]) << "from the first sound on, " << i;

  // A player that plays silence: the timeline begins once 200 ms of it
  // have come.
  PulseMischung stillMischung{1, kRate};
  PulseStromPuffer still{1, 8192};
  still.gruppe = 1;
  still.stilleVorweg = true;
  ASSERT_TRUE(stillMischung.einhaengen(&still));
  stillMischung.gruppeWaehlen(1);
  const std::vector<float> lang(4000, 0.0f);
  still.schreiben(lang.data(), 3000);
  stillMischung.lieferbar(jetzt());
  EXPECT_EQ(stillMischung.gespielteGruppe(), 0u) << "less than 200 ms of silence so far";
  still.schreiben(lang.data(), 1000);
  EXPECT_EQ(stillMischung.lieferbar(jetzt()), 800u) << "all but the first 200 ms";
  EXPECT_EQ(stillMischung.gespielteGruppe(), 1u);
}

TEST_F(PulseMischungTest, GehaltenerMonitorNebenLeererGruppe) {
  PulseStromPuffer monitor{1, 1024};
  monitor.gruppe = 1;
  monitor.mitlaufen = true;
  ASSERT_TRUE(mischung.einhaengen(&monitor));
  mischung.gruppeWaehlen(2);  // only excluded streams play: nothing is heard
  EXPECT_EQ(mischung.lieferbar(jetzt()), std::nullopt);
  EXPECT_EQ(mischung.gespielteGruppe(), 0u) << "the held monitor has delivered nothing yet";

  std::vector<float> eins(40, 1.0f);
  for (int runde = 0; runde < 50; ++runde) {
    monitor.schreiben(eins.data(), 40);
    ASSERT_EQ(mischung.lieferbar(jetzt()), 40u) << "its deliveries set the pace, round " << runde;
    const auto aus = mischen(40);
    for (float x : aus) ASSERT_EQ(x, 0.0f) << "not heard";
  }
  EXPECT_EQ(mischung.gespielteGruppe(), 2u);
  EXPECT_EQ(monitor.verfuegbar(), 0u) << "consumed in step, nothing piles up";
  EXPECT_EQ(monitor.gelesen(), monitor.geschrieben());

  // Without data the first hand-over comes after its deadline.
  PulseMischung ohne{1, kRate};
  PulseStromPuffer stumm{1, 64};
  stumm.gruppe = 1;
  ASSERT_TRUE(ohne.einhaengen(&stumm));
  ohne.gruppeWaehlen(1);
  const std::uint64_t beginn = jetzt();
  ohne.lieferbar(beginn);
  EXPECT_EQ(ohne.gespielteGruppe(), 0u);
  ohne.lieferbar(beginn + PulseMischung::kWechselFristNanos + 1);
  EXPECT_EQ(ohne.gespielteGruppe(), 0u) << "the first hand-over waits longer than a later one";
  ohne.lieferbar(beginn + PulseMischung::kErsteWechselFristNanos + 1);
  EXPECT_EQ(ohne.gespielteGruppe(), 1u);
}

TEST_F(PulseMischungTest, LeereGruppeUndFreigabe) {
  PulseStromPuffer puffer{1, 1024};
  puffer.gruppe = 1;
  ASSERT_TRUE(mischung.einhaengen(&puffer));
  mischung.gruppeWaehlen(1);
  std::vector<float> eins(100, 1.0f);
  puffer.schreiben(eins.data(), 20);
  ASSERT_EQ(mischung.lieferbar(jetzt()), 20u);
  mischen(20);

  // Nothing to record any more: the mix hands over at once and is silent.
  mischung.gruppeWaehlen(2);
  puffer.schreiben(eins.data(), 100);
  EXPECT_EQ(mischung.lieferbar(jetzt()), 100u) << "the old group is faded out over its next frames";
  auto aus = mischen(100);
  EXPECT_EQ(mischung.gespielteGruppe(), 2u);
  for (std::size_t i = mischung.ueberblendFrames(); i < 100; ++i) EXPECT_EQ(aus[i], 0.0f) << i;
  EXPECT_EQ(mischung.lieferbar(jetzt()), std::nullopt);

  mischung.eingangLaeuft(true, nullptr);
  mischung.rundeBeginnen();
  const std::uint64_t marke = mischung.aushaengen(&puffer);
  EXPECT_FALSE(mischung.freigebbar(marke)) << "the round in progress may still read it";
  mischung.rundeBeginnen();
  EXPECT_TRUE(mischung.freigebbar(marke));
  const std::uint64_t zweite = mischung.aushaengen(&puffer);
  mischung.eingangLaeuft(false, nullptr);
  EXPECT_TRUE(mischung.freigebbar(zweite)) << "no input thread, nothing reads";

  // Every slot taken: the next ring is left out, not written over.
  std::vector<std::unique_ptr<PulseStromPuffer>> viele;
  for (std::size_t i = 0; i < PulseMischung::kPlaetze; ++i) {
    viele.push_back(std::make_unique<PulseStromPuffer>(1, 16));
    ASSERT_TRUE(mischung.einhaengen(viele.back().get()));
  }
  EXPECT_FALSE(mischung.einhaengen(&puffer));
}

TEST(PulseAusrichtung, FindetDieStelleAuchUnterEinemAnderenKlang) {
  const auto ton = rauschen(2000, 3);
  const auto stoerer = rauschen(2000, 4);
  std::vector<float> verlauf(2000);
  for (std::size_t i = 0; i < verlauf.size(); ++i) verlauf[i] = ton[i] + stoerer[i];
  EXPECT_EQ(stelleFinden(verlauf.data(), verlauf.size(), ton.data() + 1234, 341, 0, 0.25), 1234u);
  const std::vector<float> stille(341, 0.0f);
  EXPECT_EQ(stelleFinden(verlauf.data(), verlauf.size(), stille.data(), 341, 0, 0.25), std::nullopt)
      << "silence has no place";
  const auto fremd = rauschen(341, 5);
  EXPECT_EQ(stelleFinden(verlauf.data(), verlauf.size(), fremd.data(), 341, 0, 0.25), std::nullopt);
}

// A steady tone matches at every period; the place is the latest period,
// exactly, also with another tone in the output that leans on every match
// a little differently.
TEST(PulseAusrichtung, SteterTonAnDerLetztenPeriode) {
  constexpr std::size_t kPeriode = 40, kN = 4000, kM = 341, kStart = 1234;
  std::vector<float> verlauf(kN), probe(kM);
  const double w = 2 * 3.14159265358979 / kPeriode;
  for (std::size_t i = 0; i < kN; ++i)
    verlauf[i] = static_cast<float>(0.5 * std::sin(w * i) + 0.15 * std::sin(2 * 3.14159265358979 * 1900.0 / 16000 * i));
  for (std::size_t j = 0; j < kM; ++j) probe[j] = static_cast<float>(0.5 * std::sin(w * (kStart + j)));
  EXPECT_EQ(stelleFinden(verlauf.data(), kN, probe.data(), kM, 0, 0.25),
            kStart + (kN - kM - kStart) / kPeriode * kPeriode);
}

TEST(PulseStromPuffer, VollVerwirftDasNeueste) {
  PulseStromPuffer p{1, 6};  // rounded up to 8 frames
  std::vector<float> daten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(p.schreiben(daten.data(), 10), 8u);
  std::vector<float> aus(8, 0.0f);
  EXPECT_EQ(p.addieren(aus.data(), 8), 8u);
  EXPECT_EQ(aus, std::vector<float>(daten.begin(), daten.begin() + 8));
}

}  // namespace
}  // namespace zavren::pulse
#endif
