// The pump driven by hand: leeren() forces a run, so most cases need no
// timer. Frames go to an anonymous file (or a pipe nobody reads), events to
// a file standing in for standard error, and the host clock is the test's.
#include "pcm/pcm_pumpe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "hilfen/prozess.h"
#include "pcm_testhilfen.h"

namespace zavren {
namespace {

using test::UhrHAL;

constexpr std::uint64_t kT = 5'000'000'000'000;  // ns; a multiple of 125 like every instant below
constexpr std::uint64_t kSekunde = 1'000'000'000;

class PCMPumpeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    ::unsetenv("ZAVREN_AUDIO_DIAGNOSE");
  }
  void TearDown() override {
    pumpe_.reset();
    ::unsetenv("ZAVREN_AUDIO_DIAGNOSE");
  }

  PCMPumpe& pumpe(std::int64_t zielRate = 16000, int fd = -1) {
    pumpe_ = PCMPumpe::erzeugen(*uhr_, halter_.ring, zielRate, fd >= 0 ? fd : ausgabe_.fd());
    pumpe_->setzeBeiAbbruch([this](std::optional<CoreAudioFehler> f) { abbrueche_.push_back(std::move(f)); });
    return *pumpe_;
  }

  void konfigurieren(double quellRate, std::optional<std::uint64_t> luecke = std::nullopt,
                     PCMPumpe::ErsteDatenFn beiErstenDaten = nullptr) {
    auto e = pumpe_->konfigurieren(quellRate, luecke, std::move(beiErstenDaten));
    ASSERT_TRUE(e.ok()) << e.fehler().description();
  }

  // One callback of `n` mono samples; with a host time in ns when given.
  void einspeisen(std::size_t n, std::optional<std::uint64_t> hostNanos = std::nullopt, float wert = 0.5f) {
    test::PufferListe liste = test::PufferListe::mono(std::vector<float>(n, wert));
    AudioTimeStamp t = test::zeitstempel(UhrHAL::ticksAusNanos(hostNanos.value_or(0)), hostNanos.has_value());
    zavren_ring_eingabe(halter_.ring, liste.liste(), &t);
  }

  std::vector<std::int16_t> samples() const {
    const std::string bytes = ausgabe_.inhalt();
    std::vector<std::int16_t> s(bytes.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                       (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    return s;
  }

  // Index of the first sample that is not silent, or the count.
  std::size_t ersterTon() const {
    const auto s = samples();
    return static_cast<std::size_t>(std::find_if(s.begin(), s.end(), [](std::int16_t x) { return x != 0; }) -
                                    s.begin());
  }

  std::vector<std::string> ereignisZeilen(const std::string& art) const {
    std::vector<std::string> treffer;
    for (const std::string& z : fehler_.zeilen())
      if (nlohmann::json::parse(z).value("art", "") == art) treffer.push_back(z);
    return treffer;
  }

  std::shared_ptr<UhrHAL> uhr_ = std::make_shared<UhrHAL>();
  test::RingHalter halter_{std::uint64_t{1} << 16};
  test::Datei ausgabe_;
  test::FehlerMitschnitt fehler_;
  std::vector<std::optional<CoreAudioFehler>> abbrueche_;
  std::shared_ptr<PCMPumpe> pumpe_;
};

TEST_F(PCMPumpeTest, OhneWandlerLiestUndSchreibtNichts) {
  pumpe();
  einspeisen(2000, kT);
  pumpe_->leeren(false);
  EXPECT_EQ(zavren_ring_verfuegbar(halter_.ring), 2000u);

  konfigurieren(16000);
  pumpe_->leeren(false);
  EXPECT_EQ(zavren_ring_verfuegbar(halter_.ring), 0u);
  // After leeren the converter is gone until the next configuration.
  einspeisen(700, kT);
  pumpe_->leeren(false);
  EXPECT_EQ(zavren_ring_verfuegbar(halter_.ring), 700u);
  EXPECT_EQ(pumpe_->geschriebeneBytes(), 3200) << "one whole frame of the 2000 samples";
  EXPECT_TRUE(fehler_.inhalt().empty());
}

TEST_F(PCMPumpeTest, EinLaufArbeitetEinenRueckstandInGanzenBloeckenAb) {
  pumpe();
  konfigurieren(48000);  // blocks of 4800
  einspeisen(10000, kT);
  pumpe_->leeren(true);
  EXPECT_EQ(zavren_ring_verfuegbar(halter_.ring), 0u);
  // 10000 samples at 48 kHz are about 3333 at 16 kHz: three frames with padding.
  EXPECT_EQ(pumpe_->geschriebeneBytes(), 3 * 3200);
  const auto s = samples();
  ASSERT_EQ(s.size(), 3u * 1600u);
  EXPECT_NEAR(s[1600], 16384, 2);
  EXPECT_EQ(s.back(), 0) << "the last frame is padded with silence";
}

struct Luecke {
  const char* name;
  std::int64_t abstandNanos;  // first new sample minus the gap reference
  std::size_t stille;         // silent samples at 16000 Hz
  const char* diagnose;
};

class PCMPumpeLuecke : public PCMPumpeTest, public ::testing::WithParamInterface<Luecke> {};

TEST_P(PCMPumpeLuecke, FuelltMitHoechstensZehnSekundenStilleUndMeldetDieLuecke) {
  ::setenv("ZAVREN_AUDIO_DIAGNOSE", "1", 1);  // read when the pump is made
  pumpe();
  konfigurieren(16000, kT);
  einspeisen(1600, kT + GetParam().abstandNanos);
  pumpe_->leeren(true);

  EXPECT_EQ(ersterTon(), GetParam().stille);
  const std::size_t gesamt = GetParam().stille + 1600;
  EXPECT_EQ(samples().size(), (gesamt + 1599) / 1600 * 1600);
  EXPECT_EQ(ereignisZeilen("diagnose"), std::vector<std::string>{GetParam().diagnose});
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, PCMPumpeLuecke,
    ::testing::Values(
        Luecke{"anderthalb_sekunden", 3 * kSekunde / 2, 24000, R"({"art":"diagnose","luecke_ms":1500})"},
        Luecke{"ueber_zehn_sekunden", 25 * kSekunde, 160000, R"({"art":"diagnose","luecke_ms":25000})"},
        Luecke{"frueherer_erster_sample", -static_cast<std::int64_t>(kSekunde / 5), 0,
               R"({"art":"diagnose","luecke_ms":0})"},
        Luecke{"halbe_millisekunde_rundet_weg_von_null", 2'500'000, 40,
               R"({"art":"diagnose","luecke_ms":3})"}),
    [](const auto& info) { return std::string(info.param.name); });

class PCMPumpeDiagnose : public PCMPumpeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PCMPumpeDiagnose, NurGenauEinsSchaltetDieDiagnoseEin) {
  const char* wert = GetParam();
  if (wert != nullptr) ::setenv("ZAVREN_AUDIO_DIAGNOSE", wert, 1);
  pumpe();
  ::unsetenv("ZAVREN_AUDIO_DIAGNOSE");  // read once, at creation
  konfigurieren(16000, kT);
  einspeisen(1600, kT + kSekunde);
  pumpe_->leeren(true);
  EXPECT_EQ(ersterTon(), 16000u);
  const bool an = wert != nullptr && std::string(wert) == "1";
  EXPECT_EQ(ereignisZeilen("diagnose").size(), an ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Werte, PCMPumpeDiagnose,
                         ::testing::Values("1", "true", "01", "", " 1", static_cast<const char*>(nullptr)));

TEST_F(PCMPumpeTest, AusstehendeLueckeWartetAufDieErsteHostzeitUndUeberstehtKonfigurieren) {
  pumpe();
  konfigurieren(16000, kT);
  einspeisen(800);  // no host time
  pumpe_->leeren(false);
  EXPECT_EQ(zavren_ring_verfuegbar(halter_.ring), 800u) << "the ring stays untouched";
  EXPECT_EQ(pumpe_->geschriebeneBytes(), 0);

  konfigurieren(16000, std::nullopt);  // keeps the pending reference
  einspeisen(800, kT + 3 * kSekunde / 2);
  pumpe_->leeren(true);
  EXPECT_EQ(ersterTon(), 24000u);
  EXPECT_EQ(samples().size(), 16u * 1600u);
}

TEST_F(PCMPumpeTest, BeiErstenDatenEinmalJeKonfigurationVorDemErstenBlock) {
  pumpe();
  int aufrufe = 0;
  std::optional<std::int64_t> wert;
  std::uint64_t gelesenBeimAufruf = 0;
  konfigurieren(48000, std::nullopt, [&](std::optional<std::int64_t> ms) {
    ++aufrufe;
    wert = ms;
    gelesenBeimAufruf = halter_.ring->leseIndex.load();
  });
  // The first sample is 250 ms old when the pump sees it.
  uhr_->jetzt = UhrHAL::ticksAusNanos(kT + kSekunde / 4);
  einspeisen(10000, kT);  // three blocks in one run
  const double vorher = std::chrono::duration<double, std::milli>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  pumpe_->leeren(false);
  const double nachher = std::chrono::duration<double, std::milli>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(aufrufe, 1);
  EXPECT_EQ(gelesenBeimAufruf, 4800u) << "called after the first block was read, before it was converted";
  ASSERT_TRUE(wert.has_value());
  EXPECT_GE(*wert, static_cast<std::int64_t>(vorher - 250 - 1));
  EXPECT_LE(*wert, static_cast<std::int64_t>(nachher - 250 + 1));

  // A new configuration, and input without host time: once more, absent.
  zavren_ring_zeiten_ruecksetzen(halter_.ring);
  int zweite = 0;
  std::optional<std::int64_t> zweiterWert = 42;
  konfigurieren(48000, std::nullopt, [&](std::optional<std::int64_t> ms) {
    ++zweite;
    zweiterWert = ms;
  });
  einspeisen(100);
  pumpe_->leeren(false);
  EXPECT_EQ(aufrufe, 1);
  EXPECT_EQ(zweite, 1);
  EXPECT_EQ(zweiterWert, std::nullopt);
}

TEST_F(PCMPumpeTest, BeiErstenDatenNurEinmalUeberMehrereTimerLaeufe) {
  pumpe();
  // Shared with the callback, which the timer's thread may run after a
  // failed assertion left this scope.
  auto aufrufe = std::make_shared<std::atomic<int>>(0);
  konfigurieren(16000, std::nullopt, [aufrufe](std::optional<std::int64_t>) { ++*aufrufe; });
  pumpe_->starten();
  for (int runde = 0; runde < 3; ++runde) {
    einspeisen(1600, kT);
    ASSERT_TRUE(test::warteBis([&] { return pumpe_->geschriebeneBytes() >= 3200 * runde + 1; }));
  }
  EXPECT_EQ(aufrufe->load(), 1);
}

TEST_F(PCMPumpeTest, UeberlaufWirdEinmalJeLaufGemeldet) {
  test::RingHalter klein(4096);
  pumpe_ = PCMPumpe::erzeugen(*uhr_, klein.ring, 16000, ausgabe_.fd());
  auto speise = [&](std::size_t n) {
    test::PufferListe liste = test::PufferListe::mono(std::vector<float>(n, 0.25f));
    zavren_ring_eingabe(klein.ring, liste.liste(), nullptr);
  };
  const std::string kWarnung412 =
      R"x({"art":"warnung","code":"ueberlauf","detail":"412 Samples verworfen (Leser zu langsam)"})x";

  konfigurieren(16000);
  speise(4096 + 412);
  pumpe_->leeren(false);
  EXPECT_EQ(ereignisZeilen("warnung"), std::vector<std::string>{kWarnung412});

  konfigurieren(16000);
  speise(100);
  pumpe_->leeren(false);
  EXPECT_EQ(ereignisZeilen("warnung").size(), 1u) << "no new drops, no new warning";

  // Two bursts of drops before one run: one warning covering both.
  konfigurieren(16000);
  speise(4096 + 10);
  speise(30);
  pumpe_->leeren(false);
  const auto warnungen = ereignisZeilen("warnung");
  ASSERT_EQ(warnungen.size(), 2u);
  EXPECT_EQ(warnungen[1], R"x({"art":"warnung","code":"ueberlauf","detail":"40 Samples verworfen (Leser zu langsam)"})x");
  pumpe_.reset();
}

// Samples the ring had to drop come back as silence at their place, so that
// what follows keeps its position in the output.
struct Verlust {
  const char* name;
  std::size_t verloren;  // dropped by one callback on the full ring
  std::size_t stille;    // silent samples in the output
};

class PCMPumpeVerlust : public PCMPumpeTest, public ::testing::WithParamInterface<Verlust> {
 protected:
  void speise(std::size_t n, float wert) {
    test::PufferListe liste = test::PufferListe::mono(std::vector<float>(n, wert));
    zavren_ring_eingabe(klein_.ring, liste.liste(), nullptr);
  }
  test::RingHalter klein_{4096};
};

TEST_P(PCMPumpeVerlust, StilleAmOrtDesVerlustsHoechstensZehnSekunden) {
  pumpe_ = PCMPumpe::erzeugen(*uhr_, klein_.ring, 16000, ausgabe_.fd());
  konfigurieren(16000);
  speise(4096, 0.5f);
  speise(GetParam().verloren, 0.5f);
  // The configuration ends with the loss still at the end of the ring, as
  // when a session is rebuilt while the reader is stalled: its silence goes
  // before the next configuration's samples.
  pumpe_->leeren(false);
  konfigurieren(16000);
  speise(1600, 0.25f);
  pumpe_->leeren(true);

  const auto s = samples();
  const std::size_t danach = 4096 + GetParam().stille;
  ASSERT_EQ(s.size(), (danach + 1600 + 1599) / 1600 * 1600);
  EXPECT_NEAR(s[4095], 16384, 2);
  EXPECT_TRUE(std::all_of(s.begin() + 4096, s.begin() + static_cast<std::ptrdiff_t>(danach),
                          [](std::int16_t x) { return x == 0; }));
  EXPECT_NEAR(s[danach], 8192, 2);
  EXPECT_EQ(ereignisZeilen("warnung"),
            std::vector<std::string>{R"x({"art":"warnung","code":"ueberlauf","detail":")x" +
                                     std::to_string(GetParam().verloren) +
                                     R"x( Samples verworfen (Leser zu langsam)"})x"});
  pumpe_.reset();
}

INSTANTIATE_TEST_SUITE_P(Faelle, PCMPumpeVerlust,
                         ::testing::Values(Verlust{"tausend", 1000, 1000},
                                           Verlust{"ueber_zehn_sekunden", 200000, 160000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PCMPumpeTest, VerlustMittenImRingTeiltDenBlock) {
  test::RingHalter klein(4096);
  pumpe_ = PCMPumpe::erzeugen(*uhr_, klein.ring, 16000, ausgabe_.fd());
  auto speise = [&](std::size_t n, float wert) {
    test::PufferListe liste = test::PufferListe::mono(std::vector<float>(n, wert));
    zavren_ring_eingabe(klein.ring, liste.liste(), nullptr);
  };
  speise(4096, 0.5f);
  speise(700, 0.5f);  // dropped: the loss is at 4096
  // An earlier reader took the first 2000, so there was room for more
  // after the loss: one run meets the loss in the middle of the ring.
  std::vector<float> weg(2000);
  ASSERT_EQ(zavren_ring_lesen(klein.ring, weg.data(), weg.size()), 2000u);
  speise(1604, 0.25f);
  konfigurieren(16000);
  pumpe_->leeren(true);

  const auto s = samples();
  ASSERT_EQ(s.size(), 4800u);
  EXPECT_NEAR(s[2095], 16384, 2);
  EXPECT_TRUE(std::all_of(s.begin() + 2096, s.begin() + 2796, [](std::int16_t x) { return x == 0; }));
  EXPECT_NEAR(s[2796], 8192, 2);
  EXPECT_NEAR(s[4399], 8192, 2);
  pumpe_.reset();
}

TEST_F(PCMPumpeTest, FehlgeschlagenesSchreibenHaeltDiePumpeFuerImmerAn) {
  int rohr[2];
  ASSERT_EQ(::pipe(rohr), 0);
  ::close(rohr[0]);  // the reader has gone
  pumpe(16000, rohr[1]);
  pumpe_->starten();
  konfigurieren(16000);
  einspeisen(8000, kT);
  pumpe_->leeren(false);  // synchronous: whatever the pump did is done
  EXPECT_EQ(pumpe_->geschriebeneBytes(), 0);
  ASSERT_EQ(abbrueche_.size(), 1u);
  EXPECT_EQ(abbrueche_[0], std::nullopt);

  // The same descriptor now leads somewhere that works: a stopped pump must
  // still neither flush nor write, nor touch the ring.
  ASSERT_EQ(::dup2(ausgabe_.fd(), rohr[1]), rohr[1]);
  konfigurieren(16000);
  einspeisen(8000, kT);
  pumpe_->leeren(false);
  pumpe_->leeren(true);
  EXPECT_EQ(ausgabe_.inhalt().size(), 0u);
  EXPECT_EQ(pumpe_->geschriebeneBytes(), 0);
  EXPECT_EQ(zavren_ring_verfuegbar(halter_.ring), 8000u);
  EXPECT_EQ(abbrueche_.size(), 1u);
  pumpe_.reset();
  ::close(rohr[1]);
}

TEST_F(PCMPumpeTest, LeerenVorlaeufigBehaeltDenTeilrahmenEndgueltigFuelltIhnAuf) {
  pumpe();
  konfigurieren(16000);
  einspeisen(1000, kT);
  pumpe_->leeren(false);
  EXPECT_EQ(pumpe_->geschriebeneBytes(), 0);

  konfigurieren(16000);
  pumpe_->leeren(true);
  EXPECT_EQ(pumpe_->geschriebeneBytes(), 3200);
  const auto s = samples();
  ASSERT_EQ(s.size(), 1600u);
  EXPECT_NEAR(s[500], 16384, 2);
  EXPECT_TRUE(std::all_of(s.begin() + 1000, s.end(), [](std::int16_t x) { return x == 0; }));
}

TEST_F(PCMPumpeTest, TimerTreibtDiePumpeUndEndetMitIhr) {
  pumpe();
  konfigurieren(16000);
  pumpe_->starten();
  pumpe_->starten();  // a second start changes nothing
  einspeisen(4000, kT);
  EXPECT_TRUE(test::warteBis([&] { return pumpe_->geschriebeneBytes() >= 6400; }));
  pumpe_.reset();  // with the timer still running
}

TEST_F(PCMPumpeTest, GescheitertesKonfigurierenBehaeltDenBisherigenWandler) {
  pumpe();
  auto ohne = pumpe_->konfigurieren(0, std::nullopt, nullptr);
  ASSERT_FALSE(ohne.ok());
  EXPECT_EQ(ohne.fehler().description(), "Abtastratenwandler: ungültige Quellrate 0.0");
  einspeisen(1600, kT);
  pumpe_->leeren(false);
  EXPECT_EQ(zavren_ring_verfuegbar(halter_.ring), 1600u) << "still no converter";

  konfigurieren(16000);
  auto nan = pumpe_->konfigurieren(std::numeric_limits<double>::quiet_NaN(), std::nullopt, nullptr);
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.fehler().description(), "Abtastratenwandler: ungültige Quellrate nan");
  pumpe_->leeren(true);
  EXPECT_EQ(pumpe_->geschriebeneBytes(), 3200);
  EXPECT_EQ(ersterTon(), 0u);
}

}  // namespace
}  // namespace zavren
