// The sample-rate converter: its creation errors, its conversion loop
// against a scripted engine, and real signals through the real engine.
#include "pcm/abtastratenwandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace zavren {
namespace {

// Both constants act as rates that creation must reject and that rateText must still print in
// readable form.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- creation ---------------------------------------------------------------

TEST(AbtastratenwandlerRate, SchreibtKuerzesteFormMitNachkommastelle) {
  // Each pair is a rate and the exact text rateText must give for it: whole numbers gain a
  // trailing ".0", other finite values keep just enough digits to read back as the same double, so
  // the last case keeps every digit it needs to stay distinct from 16000.0.
  for (auto [rate, text] : std::vector<std::pair<double, const char*>>{
           {48000, "48000.0"}, {0, "0.0"}, {-1, "-1.0"}, {kNaN, "nan"}, {kInf, "inf"}, {-kInf, "-inf"},
           {44100.5, "44100.5"}, {0.1, "0.1"}, {16000.000000000002, "16000.000000000002"}}) {
    EXPECT_EQ(Abtastratenwandler::rateText(rate), text);
  }
}

// One creation case that must fail: the two rates, the block size, whether the factory yields no
// engine at all, and the full description the error must carry.
struct ErzeugFehler {
  double quelle, ziel;
  std::uint32_t maxBlock;
  bool ohneEngine;
  const char* beschreibung;
};

class AbtastratenwandlerErzeugen : public ::testing::TestWithParam<ErzeugFehler> {};

TEST_P(AbtastratenwandlerErzeugen, ScheitertMitGenauemText) {
  const ErzeugFehler& f = GetParam();
  KonverterFabrik fabrik = soxrKonverter;
  // With ohneEngine the factory returns an empty pointer, so creation gets past the rate and
  // format checks and fails only where the engine is made.
  if (f.ohneEngine) fabrik = [](const PCMFormat&, const PCMFormat&) { return std::unique_ptr<Konverter>(); };
  auto w = Abtastratenwandler::erzeugen(f.quelle, f.ziel, f.maxBlock, fabrik);
  ASSERT_FALSE(w.ok());
  // Every creation failure carries the code "core_audio" and no status, whichever stage rejected
  // it.
  EXPECT_EQ(w.fehler().code, "core_audio");
  EXPECT_FALSE(w.fehler().status.has_value());
  EXPECT_EQ(w.fehler().description(), f.beschreibung);
}

// The rows reach successive stages of creation: invalid source rates, then an unusable target
// format, then an engine that cannot be made, then the output buffer. In the last row the ratio
// 48000 / 0.001 = 4.8e7 times 4e9 frames is far more than 32 bits can count.
INSTANTIATE_TEST_SUITE_P(
    Tabelle, AbtastratenwandlerErzeugen,
    ::testing::Values(
        ErzeugFehler{0, 16000, 1024, false, "Abtastratenwandler: ungültige Quellrate 0.0"},
        ErzeugFehler{-1, 16000, 1024, false, "Abtastratenwandler: ungültige Quellrate -1.0"},
        ErzeugFehler{kNaN, 16000, 1024, false, "Abtastratenwandler: ungültige Quellrate nan"},
        ErzeugFehler{kInf, 16000, 1024, false, "Abtastratenwandler: ungültige Quellrate inf"},
        ErzeugFehler{48000, 0, 1024, false, "AVAudioFormat: Format 48000.0 → 0.0 Hz nicht anlegbar"},
        ErzeugFehler{44100, 16000, 1024, true, "AVAudioConverter: Wandler 44100.0 → 16000.0 Hz nicht anlegbar"},
        ErzeugFehler{48000, 16000, 0, false, "AVAudioPCMBuffer: Puffer nicht anlegbar"},
        // an output capacity beyond 32 bits
        ErzeugFehler{1e-3, 48000, 4000000000u, false, "AVAudioPCMBuffer: Puffer nicht anlegbar"}));

TEST(AbtastratenwandlerKapazitaet, EinBlockPlusReserve) {
  struct Fall {
    std::uint32_t maxBlock;
    double quelle, ziel;
    std::uint32_t kapazitaet;
  };
  // The expected capacity is one block converted to the target rate plus 1024 frames: 4800 × 16000
  // / 48000 = 1600 + 1024 = 2624, 1024 × 48000 / 8000 = 6144 + 1024 = 7168, 4410 × 16000 / 44100 =
  // 1600 + 1024, and 1024 at equal rates + 1024 = 2048.
  for (const Fall& f : {Fall{4800, 48000, 16000, 2624}, Fall{1024, 8000, 48000, 7168},
                        Fall{4410, 44100, 16000, 1600 + 1024}, Fall{1024, 16000, 16000, 2048}}) {
    auto w = Abtastratenwandler::erzeugen(f.quelle, f.ziel, f.maxBlock);
    ASSERT_TRUE(w.ok()) << w.fehler().description();
    EXPECT_EQ((*w)->ausgabeKapazitaet(), f.kapazitaet);
    EXPECT_EQ((*w)->maxBlock(), f.maxBlock);
    EXPECT_EQ((*w)->quellRate(), f.quelle);
    // Callers write each block through this pointer before calling wandle, as wandeln does below.
    EXPECT_NE((*w)->eingabeZeiger(), nullptr);
  }
}

// ---- the conversion loop against a scripted engine -------------------------

// One answer of the engine: how often it asks for input, how many frames it
// produces, and the status it reports.
struct Schritt {
  int eingabeAnfragen;
  std::uint32_t frames;
  int status;
  std::optional<std::string> fehler;
};

// aufrufe counts engine calls and indexes the script. eingaben keeps every input status in order.
// eingabeLaengen keeps the block length only for HaveData answers.
struct Protokoll {
  int aufrufe = 0;
  std::vector<EingabeStatus> eingaben;
  std::vector<std::uint32_t> eingabeLaengen;
};

class SkriptKonverter final : public Konverter {
 public:
  SkriptKonverter(std::vector<Schritt> skript, Protokoll* protokoll)
      : skript_(std::move(skript)), protokoll_(protokoll) {}
  int konvertiere(PCMPuffer& ausgabe, std::optional<std::string>& fehler, const EingabeBlock& eingabe) override {
    // at() throws once the converter calls the engine more often than the script allows, so any
    // extra call fails the test instead of reading past the end.
    const Schritt s = skript_.at(static_cast<std::size_t>(protokoll_->aufrufe++));
    for (int i = 0; i < s.eingabeAnfragen; ++i) {
      // The status starts outside the enum's named values, so an input block that leaves it unset
      // is recorded as something no real status matches.
      EingabeStatus status = static_cast<EingabeStatus>(-1);
      // The engine asks for only 512 packets. The recorded length then shows whether the converter
      // hands over its whole block regardless (960 in the test below).
      const PCMPuffer* p = eingabe(512, &status);
      protokoll_->eingaben.push_back(status);
      if (status == EingabeStatus::HaveData) protokoll_->eingabeLaengen.push_back(p ? p->laenge() : 0);
    }
    // Ramp values, written without a bounds check: the scripted frame counts must stay within the
    // output capacity, which is 2624 for mitSkript's rates.
    for (std::uint32_t i = 0; i < s.frames; ++i) ausgabe.daten()[i] = static_cast<float>(i);
    ausgabe.setzeLaenge(s.frames);
    fehler = s.fehler;
    return s.status;
  }

 private:
  std::vector<Schritt> skript_;
  Protokoll* protokoll_;
};

// Every scripted converter uses 48000 → 16000 Hz with blocks of up to 4800, so the output holds
// 2624 frames. The factory runs inside erzeugen while the captured references are still alive, and
// it copies the script into the engine.
std::unique_ptr<Abtastratenwandler> mitSkript(std::vector<Schritt> skript, Protokoll* protokoll) {
  auto w = Abtastratenwandler::erzeugen(48000, 16000, 4800, [&](const PCMFormat&, const PCMFormat&) {
    return std::unique_ptr<Konverter>(new SkriptKonverter(skript, protokoll));
  });
  EXPECT_TRUE(w.ok());
  return std::move(w).wert();
}

// Raw engine statuses in the order HaveData, input ran dry, end of stream, error. 7 and -2 further
// down fall outside them.
constexpr int kHave = 0, kDry = 1, kEnde = 2, kFehler = 3;

TEST(AbtastratenwandlerLauf, NullSamplesRuehrenWederEngineNochSenkeAn) {
  Protokoll p;
  auto w = mitSkript({}, &p);
  int senken = 0;
  // A zero-length wandle returns before the engine and the sink are ever reached.
  ASSERT_TRUE(w->wandle(0, [&](std::span<const float>) { ++senken; }).ok());
  EXPECT_EQ(p.aufrufe, 0);
  EXPECT_EQ(senken, 0);
}

TEST(AbtastratenwandlerLauf, BlockWirdJeWandleGenauEinmalUebergeben) {
  Protokoll p;
  // The engine fills the output twice (asking for input three times in the
  // first call), then runs dry.
  auto w = mitSkript({{3, 2624, kHave, {}}, {1, 100, kHave, {}}, {2, 5, kDry, {}}, {1, 0, kDry, {}}}, &p);
  std::vector<std::size_t> stuecke;
  ASSERT_TRUE(w->wandle(960, [&](std::span<const float> s) { stuecke.push_back(s.size()); }).ok());
  EXPECT_EQ(p.aufrufe, 3);
  EXPECT_EQ(stuecke, (std::vector<std::size_t>{2624, 100, 5}));
  ASSERT_EQ(p.eingaben.size(), 6u);
  EXPECT_EQ(p.eingaben[0], EingabeStatus::HaveData);
  for (std::size_t i = 1; i < p.eingaben.size(); ++i) EXPECT_EQ(p.eingaben[i], EingabeStatus::NoDataNow);
  EXPECT_EQ(p.eingabeLaengen, std::vector<std::uint32_t>{960});

  // The next wandle hands its block over afresh.
  ASSERT_TRUE(w->wandle(10, [](std::span<const float>) {}).ok());
  // Index 6 is the first request of the fourth scripted step. A new wandle must hand over its
  // block again, not NoDataNow.
  EXPECT_EQ(p.eingaben[6], EingabeStatus::HaveData);
}

TEST(AbtastratenwandlerLauf, HaveDataOhneFramesBeendetDieSchleife) {
  Protokoll p;
  // HaveData with zero frames must end the loop, or a stalled engine would be called forever. The
  // second step stays unused.
  auto w = mitSkript({{1, 0, kHave, {}}, {1, 0, kHave, {}}}, &p);
  ASSERT_TRUE(w->wandle(5, [](std::span<const float>) {}).ok());
  EXPECT_EQ(p.aufrufe, 1);
}

TEST(AbtastratenwandlerLauf, AbschliessenMeldetEndOfStreamUndLiefertDenRest) {
  Protokoll p;
  auto w = mitSkript({{2, 2624, kHave, {}}, {1, 7, kEnde, {}}}, &p);
  std::size_t summe = 0;
  // While flushing, every input request is answered EndOfStream: 2 + 1 = 3 requests. The sink gets
  // 2624 + 7 = 2631 frames, and the loop stops on the end-of-stream status.
  ASSERT_TRUE(w->abschliessen([&](std::span<const float> s) { summe += s.size(); }).ok());
  EXPECT_EQ(summe, 2631u);
  EXPECT_EQ(p.eingaben, (std::vector<EingabeStatus>(3, EingabeStatus::EndOfStream)));
}

TEST(AbtastratenwandlerLauf, FehlerDerEngineMitGenauemText) {
  struct Fall {
    Schritt schritt;
    const char* beschreibung;
  };
  // The error status yields the engine's text, or a fixed text when there is none. Statuses
  // outside the four known ones are reported with their number.
  for (const Fall& f : {Fall{{1, 3, kFehler, "Puffer übergelaufen"}, "AVAudioConverter.convert: Puffer übergelaufen"},
                        Fall{{1, 3, kFehler, std::nullopt}, "AVAudioConverter.convert: unbekannter Fehler"},
                        Fall{{1, 3, 7, std::nullopt}, "AVAudioConverter.convert: unbekannter Status 7"},
                        Fall{{1, 3, -2, std::nullopt}, "AVAudioConverter.convert: unbekannter Status -2"}}) {
    Protokoll p;
    auto w = mitSkript({f.schritt}, &p);
    std::size_t summe = 0;
    auto e = w->wandle(100, [&](std::span<const float> s) { summe += s.size(); });
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.fehler().description(), f.beschreibung);
    EXPECT_EQ(summe, 3u) << "output that came with the error still reaches the sink";
  }
}

TEST(AbtastratenwandlerLauf, UebergrosserBlockWirdVerweigert) {
  Protokoll p;
  auto w = mitSkript({}, &p);
  // 4801 is one more than maxBlock, so wandle refuses before any engine call.
  EXPECT_FALSE(w->wandle(4801, [](std::span<const float>) {}).ok());
  EXPECT_EQ(p.aufrufe, 0);
}

// ---- real signals through the real engine -----------------------------------

std::vector<float> sinus(double frequenz, double rate, std::size_t n, double amplitude = 0.5) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequenz * static_cast<double>(i) / rate));
  return v;
}

// Converts `signal` in blocks of the given sizes (cycled), then flushes.
std::vector<float> wandeln(double quelle, double ziel, const std::vector<float>& signal,
                           const std::vector<std::uint32_t>& bloecke, const KonverterFabrik& fabrik = soxrKonverter) {
  // A tenth of a second of source, at least 1024: 4800 at 48 kHz, 4410 at 44.1 kHz, 1600 at 16
  // kHz, and 1024 at 8 kHz.
  const std::uint32_t maxBlock = std::max<std::uint32_t>(1024, static_cast<std::uint32_t>(quelle / 10));
  auto w = Abtastratenwandler::erzeugen(quelle, ziel, maxBlock, fabrik);
  EXPECT_TRUE(w.ok());
  std::vector<float> aus;
  auto senke = [&](std::span<const float> s) { aus.insert(aus.end(), s.begin(), s.end()); };
  std::size_t pos = 0;
  for (std::size_t b = 0; pos < signal.size(); ++b) {
    // Block sizes cycle through bloecke and are clipped to maxBlock and to what is left, so the
    // last block may be shorter.
    const auto n = static_cast<std::uint32_t>(
        std::min<std::size_t>({bloecke[b % bloecke.size()], maxBlock, signal.size() - pos}));
    std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(pos), n, (*w)->eingabeZeiger());
    EXPECT_TRUE((*w)->wandle(n, senke).ok());
    pos += n;
  }
  EXPECT_TRUE((*w)->abschliessen(senke).ok());
  return aus;
}

// Share of the signal's energy at `frequenz` (Goertzel over whole periods).
double energieAnteil(const float* x, std::size_t n, double frequenz, double rate) {
  const double w = 2 * std::numbers::pi * frequenz / rate;
  double s1 = 0, s2 = 0, energie = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Goertzel recurrence for the single frequency w. The total energy is summed alongside it.
    const double s0 = x[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
    energie += static_cast<double>(x[i]) * x[i];
  }
  const double leistung = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  // For a pure sine of amplitude A over whole periods, leistung is (A·n/2)², so 2·leistung/n =
  // A²·n/2, which is exactly the energy. A clean tone therefore gives 1.
  return (2.0 * leistung / static_cast<double>(n)) / energie;
}

double rms(const float* x, std::size_t n) {
  double summe = 0;
  for (std::size_t i = 0; i < n; ++i) summe += static_cast<double>(x[i]) * x[i];
  return std::sqrt(summe / static_cast<double>(n));
}

class AbtastratenwandlerSignal : public ::testing::TestWithParam<double> {};

TEST_P(AbtastratenwandlerSignal, EinKilohertzBleibtEinKilohertzMitRichtigerLaenge) {
  const double quelle = GetParam();
  // Two seconds of source must come out as 32000 ± 1 samples at 16 kHz. Blocks of 20 ms are 960
  // samples at 48 kHz and 882 at 44.1 kHz.
  const auto n = static_cast<std::size_t>(quelle * 2);  // 2 s
  const auto aus = wandeln(quelle, 16000, sinus(1000, quelle, n), {static_cast<std::uint32_t>(quelle / 50)});
  EXPECT_NEAR(static_cast<double>(aus.size()), 32000.0, 1.0);
  // The analysis window runs from 8000 to 24000, so at least 24000 samples are required.
  ASSERT_GE(aus.size(), 24000u);
  // The middle second: 1000 whole periods at 16000 Hz.
  const double anteil = energieAnteil(aus.data() + 8000, 16000, 1000, 16000);
  EXPECT_GT(anteil, 0.9999);
  // A sine of amplitude 0.5 has an RMS of 0.5/√2 ≈ 0.354, so the level must survive conversion
  // within 1e-3.
  EXPECT_NEAR(rms(aus.data() + 8000, 16000), 0.5 / std::sqrt(2.0), 1e-3);
}

TEST_P(AbtastratenwandlerSignal, TonUeberDerZielNyquistfrequenzWirdUnterdrueckt) {
  const double quelle = GetParam();
  const auto n = static_cast<std::size_t>(quelle * 2);
  const auto ein = sinus(10000, quelle, n);
  const auto aus = wandeln(quelle, 16000, ein, {static_cast<std::uint32_t>(quelle / 10)});
  ASSERT_GE(aus.size(), 24000u);
  // Steady state only: the abrupt start and end of the tone are broadband.
  const double db = 20 * std::log10(rms(aus.data() + 8000, 16000) / rms(ein.data(), ein.size()));
  // 10 kHz lies above the 8 kHz Nyquist limit of the 16 kHz target, so the steady-state output
  // must be at least 100 dB below the input's RMS.
  EXPECT_LT(db, -100.0);
}

INSTANTIATE_TEST_SUITE_P(Quellraten, AbtastratenwandlerSignal, ::testing::Values(48000.0, 44100.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

TEST(AbtastratenwandlerSignal, KleineBloeckeGebenDasselbeWieEinGrosser) {
  const auto ein = sinus(1000, 48000, 4800);
  const auto ganz = wandeln(48000, 16000, ein, {4800});
  std::mt19937 zufall(7);
  std::vector<std::uint32_t> groessen;
  // Seed 7 keeps the 200 random sizes from 1 to 97 the same on every run. They are cycled across
  // the 4800 samples, so block boundaries must not change the result beyond 1e-6.
  for (int i = 0; i < 200; ++i) groessen.push_back(std::uniform_int_distribution<std::uint32_t>(1, 97)(zufall));
  const auto stuecke = wandeln(48000, 16000, ein, groessen);
  ASSERT_EQ(stuecke.size(), ganz.size());
  for (std::size_t i = 0; i < ganz.size(); ++i) ASSERT_NEAR(stuecke[i], ganz[i], 1e-6f) << "sample " << i;
}

TEST(AbtastratenwandlerSignal, GleicheRatenWandelnAuch) {
  const auto ein = sinus(1000, 16000, 16000);
  const auto aus = wandeln(16000, 16000, ein, {1600});
  ASSERT_EQ(aus.size(), ein.size());
  // The first and last 2000 samples are left out. Only the middle must match the input within
  // 1e-4.
  for (std::size_t i = 2000; i < 14000; ++i) ASSERT_NEAR(aus[i], ein[i], 1e-4f) << "sample " << i;
}

TEST(AbtastratenwandlerSignal, HochtastenVonAchtAufAchtundvierzigKilohertz) {
  // 16000 samples at 8 kHz are 2 s, so 96000 ± 1 samples at 48 kHz. Blocks of 1024 equal maxBlock
  // here.
  const auto aus = wandeln(8000, 48000, sinus(1000, 8000, 16000), {1024});
  EXPECT_NEAR(static_cast<double>(aus.size()), 96000.0, 1.0);
  EXPECT_GT(energieAnteil(aus.data() + 24000, 48000, 1000, 48000), 0.9999);
}

// ---- settled silence bypasses the engine ------------------------------------

// Passes everything on to the real engine and counts the input samples that
// reach it.
class ZaehlKonverter final : public Konverter {
 public:
  ZaehlKonverter(std::unique_ptr<Konverter> innen, std::uint64_t* gezaehlt)
      : innen_(std::move(innen)), gezaehlt_(gezaehlt) {}
  int konvertiere(PCMPuffer& ausgabe, std::optional<std::string>& fehler, const EingabeBlock& eingabe) override {
    return innen_->konvertiere(ausgabe, fehler, [&](std::uint32_t pakete, EingabeStatus* status) {
      const PCMPuffer* p = eingabe(pakete, status);
      // Only HaveData answers with a buffer count, so NoDataNow and EndOfStream add nothing.
      if (*status == EingabeStatus::HaveData && p != nullptr) *gezaehlt_ += p->laenge();
      return p;
    });
  }

 private:
  std::unique_ptr<Konverter> innen_;
  std::uint64_t* gezaehlt_;
};

KonverterFabrik zaehlend(std::uint64_t* gezaehlt) {
  return [gezaehlt](const PCMFormat& q, const PCMFormat& z) -> std::unique_ptr<Konverter> {
    return std::make_unique<ZaehlKonverter>(soxrKonverter(q, z), gezaehlt);
  };
}

// The engine alone, driven through the seam in the same blocks and flushed:
// what the converter must reproduce, silence included.
std::vector<float> nurEngine(double quelle, double ziel, const std::vector<float>& signal,
                             const std::vector<std::uint32_t>& bloecke, std::uint32_t maxBlock) {
  auto engine = soxrKonverter(*PCMFormat::anlegen(quelle), *PCMFormat::anlegen(ziel));
  auto ein = PCMPuffer::anlegen(maxBlock);
  // 16384 frames hold the converted output of any block used here at these rates.
  auto aus = PCMPuffer::anlegen(16384);
  std::vector<float> ergebnis;
  // Calls the engine until it stops reporting HaveData or produces no frames, the same end rule
  // the converter's loop is tested for above.
  auto lauf = [&](const Konverter::EingabeBlock& block) {
    for (;;) {
      aus->setzeLaenge(0);
      std::optional<std::string> fehler;
      const int status = engine->konvertiere(*aus, fehler, block);
      ergebnis.insert(ergebnis.end(), aus->daten(), aus->daten() + aus->laenge());
      if (status != static_cast<int>(KonvertierStatus::HaveData) || aus->laenge() == 0) {
        EXPECT_NE(status, static_cast<int>(KonvertierStatus::Error)) << fehler.value_or("");
        return;
      }
    }
  };
  std::size_t pos = 0;
  for (std::size_t b = 0; pos < signal.size(); ++b) {
    const auto n = static_cast<std::uint32_t>(
        std::min<std::size_t>({bloecke[b % bloecke.size()], maxBlock, signal.size() - pos}));
    std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(pos), n, ein->daten());
    ein->setzeLaenge(n);
    bool gegeben = false;
    // Each block is handed over once. The first request gets it with HaveData, and later ones get
    // nullptr with NoDataNow. std::exchange returns the old flag and sets it.
    lauf([&](std::uint32_t, EingabeStatus* status) -> const PCMPuffer* {
      *status = gegeben ? EingabeStatus::NoDataNow : EingabeStatus::HaveData;
      return std::exchange(gegeben, true) ? nullptr : ein.get();
    });
    pos += n;
  }
  // The flush answers every request with EndOfStream.
  lauf([](std::uint32_t, EingabeStatus* status) -> const PCMPuffer* {
    *status = EingabeStatus::EndOfStream;
    return nullptr;
  });
  return ergebnis;
}

struct StillePaar {
  double quelle, ziel;
  bool ueberspringt;  // false: a rate that is not a whole number
  // The engine filters block by block through a fast transform, and whole
  // periods of the ratio need not be whole blocks: after a skip the sound
  // meets the transform's blocks at another place, so its round-off may
  // differ. Measured at this signal and these blocks: at most 3e-11, on
  // faint samples only, except at 44100 -> 47990 Hz, where the tone's
  // samples differ by up to 3 units in the last place (1.6e-7, a
  // two-hundredth of a 16-bit step).
  float toleranz;
};

class AbtastratenwandlerStille : public ::testing::TestWithParam<StillePaar> {};

// A tone, 3 s of silence, the tone again, 2.3 s of silence (as -0.0) up to
// the end: the first silence is skipped and resumed from, the second one is
// still partly pending when `abschliessen` comes.
TEST_P(AbtastratenwandlerStille, GibtGenauWasDieEngineAlleinGibt) {
  const StillePaar& f = GetParam();
  const auto rate = static_cast<std::size_t>(f.quelle);
  // Half a second of tone, then 3 s of +0.0, the tone again, and 2.3 s of -0.0, for 6.3 s in all.
  const auto ton = sinus(1000, f.quelle, rate / 2);
  std::vector<float> signal = ton;
  signal.resize(signal.size() + 3 * rate, 0.0f);
  signal.insert(signal.end(), ton.begin(), ton.end());
  signal.resize(signal.size() + rate * 23 / 10, -0.0f);
  // Uneven blocks as the pump reads them from the ring.
  const std::vector<std::uint32_t> bloecke{480, 441, 1024, 17, 960, 333, 4096, 1};
  // The same maxBlock that wandeln computes, so nurEngine clips the blocks identically and both
  // sides see the same block boundaries.
  const std::uint32_t maxBlock = std::max<std::uint32_t>(1024, static_cast<std::uint32_t>(f.quelle / 10));

  std::uint64_t gezaehlt = 0;
  const auto aus = wandeln(f.quelle, f.ziel, signal, bloecke, zaehlend(&gezaehlt));
  const auto soll = nurEngine(f.quelle, f.ziel, signal, bloecke, maxBlock);
  ASSERT_EQ(aus.size(), soll.size());
  for (std::size_t i = 0; i < soll.size(); ++i) ASSERT_NEAR(aus[i], soll[i], f.toleranz) << "sample " << i;

  if (f.ueberspringt) {
    // Of 5.3 s of silence, all but the second each needs to settle, a block
    // and the pending rest bypassed the engine.
    EXPECT_LT(gezaehlt, signal.size() - 5 * rate / 2);
  } else {
    // A rate that is not a whole number never skips, so every input sample reaches the engine.
    EXPECT_EQ(gezaehlt, signal.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Raten, AbtastratenwandlerStille,
                         ::testing::Values(StillePaar{48000, 16000, true, 1e-12f}, StillePaar{44100, 16000, true, 1e-12f},
                                           StillePaar{48000, 48000, true, 0}, StillePaar{44100, 47990, true, 2e-7f},
                                           StillePaar{32000, 8000, true, 1e-10f},
                                           StillePaar{44100.5, 16000, false, 0}),
                         [](const auto& info) {
                           // The source is scaled by ten so that 44100.5 and 44100 get distinct
                           // names, for example "441005_16000".
                           std::string name = std::to_string(static_cast<int>(info.param.quelle * 10)) + "_" +
                                              std::to_string(static_cast<int>(info.param.ziel));
                           return name;
                         });

TEST(AbtastratenwandlerStille, NurNullenUeberspringenNaNNicht) {
  std::uint64_t gezaehlt = 0;
  auto w = Abtastratenwandler::erzeugen(48000, 16000, 4800, zaehlend(&gezaehlt));
  ASSERT_TRUE(w.ok());
  float* ein = (*w)->eingabeZeiger();
  auto block = [&](float wert) {
    std::fill_n(ein, 4800, 0.0f);
    // Each block is all zeros except the value placed at 1234. The lambda returns how many input
    // samples this block sent to the engine.
    ein[1234] = wert;
    const std::uint64_t vorher = gezaehlt;
    EXPECT_TRUE((*w)->wandle(4800, [](std::span<const float>) {}).ok());
    return gezaehlt - vorher;
  };
  // Ten blocks of 4800 are one second at 48 kHz. The silence settles, yet nothing has been skipped
  // so far.
  for (int i = 0; i < 10; ++i) block(0.0f);  // one second: settled
  EXPECT_EQ((*w)->uebersprungeneAusgabe(), 0u);
  EXPECT_EQ(block(0.0f), 0u);
  EXPECT_EQ(block(-0.0f), 0u);
  // Two skipped blocks of 4800 at 48 → 16 kHz make 2 × 1600 = 3200 output frames. -0.0 counts as
  // silence just like +0.0.
  EXPECT_EQ((*w)->uebersprungeneAusgabe(), 3200u);
  // NaN does not count as zero, so the whole block of 4800 goes through the engine again.
  EXPECT_EQ(block(std::numeric_limits<float>::quiet_NaN()), 4800u);
}

}  // namespace
}  // namespace zavren
