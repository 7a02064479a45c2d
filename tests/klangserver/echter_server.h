// The real binary on a private sound server of each kind: a fixture that
// starts the server (or skips where its programs are missing), starts
// `capture` and `watch` against it as the host does, and reads the PCM on
// the timeline the tool reports.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/pcm_analyse.h"
#include "hilfen/klangserver.h"
#include "hilfen/prozess.h"
#include "hilfen/ton_datei.h"

namespace zavren::test {

using Art = Klangserver::Art;
using namespace std::chrono_literals;

inline constexpr double kRate = 16000;           // the capture rate every case asks for
inline constexpr double kPegel = 0.4;            // every test tone's amplitude
inline constexpr double kAbstandDb = 90;         // how far below an excluded tone must be
// Where level windows begin, in seconds after a session or a player started:
// past the first data of every recording and past a rebuild's splice, so a
// level is measured on steady audio. How soon a player is heard is a case of
// its own (SpaeterSpielerInnerhalbVon200msGehoert).
inline constexpr double kEingeschwungen = 2.0;
// An excluded tone in a window of the capture: its level in dB against
// `bezug`, and how far it stands above two frequencies nobody plays beside
// it. A dropout or a splice of an included tone (a busy server drops a
// quantum now and then) spreads over every frequency alike and raises both;
// the excluded tone itself stands above them.
struct FremdPegel {
  double db = 0;
  double ueberRuhe = 0;
};
inline FremdPegel fremdPegel(const std::vector<std::int16_t>& s, std::size_t von, std::size_t bis, double frequenz,
                             double bezug) {
  constexpr double kRuheAbstand = 170;  // Hz: resolved in a window of 100 ms, off the tests' other tones
  const double ton = pegel(s, von, bis, frequenz, kRate);
  const double ruhe = std::max(pegel(s, von, bis, frequenz - kRuheAbstand, kRate),
                               pegel(s, von, bis, frequenz + kRuheAbstand, kRate));
  return {20 * std::log10(std::max(ton / bezug, 1e-15)), 20 * std::log10(std::max(ton, 1e-15) / std::max(ruhe, 1e-15))};
}
// Out of the capture: `kAbstandDb` below, or no more than what frequencies
// nobody plays show beside it (the level of the included tones tells of a
// dropout).
inline bool ausgeschlossenStill(const FremdPegel& p) { return p.db <= -kAbstandDb || p.ueberRuhe <= 6.0; }
inline std::ostream& operator<<(std::ostream& os, const FremdPegel& p) {
  return os << p.db << " dB, " << p.ueberRuhe << " dB above frequencies nobody plays";
}

// How soon a player must be heard after it started (or after a new
// session began), and how far before its start the capture may date its
// first sound: a sink renders its fragment a little ahead of real time.
inline constexpr double kEinsatzFrist = 0.2;
inline constexpr double kDatierungsSpiel = 0.06;
inline constexpr const char* kLeereZeile = R"j({"art":"mikrofon","prozesse":[]})j";

inline double db(double verhaeltnis) { return 20 * std::log10(std::max(verhaeltnis, 1e-15)); }

inline std::int64_t wandMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class EchterServer : public ::testing::TestWithParam<Art> {
 protected:
  virtual Klangserver::Optionen serverOptionen() const { return {}; }

  void SetUp() override {
    if (auto f = Klangserver::fehlt(GetParam())) GTEST_SKIP() << *f;
    std::string grund;
    server_ = Klangserver::starten(GetParam(), serverOptionen(), &grund);
    ASSERT_TRUE(server_) << grund;
  }

  void TearDown() override {
    // The tool first, then the players, then the server.
    tool_.clear();
    spieler_.clear();
    server_.reset();
  }

  bool pipewire() const { return GetParam() == Art::pipewire; }

  // A fresh server for the next case of a table: PulseAudio's stream-restore
  // and WirePlumber remember moves and defaults by application name, so one
  // case's moves would place the next case's players.
  void neuerServer() { neuerServer(serverOptionen()); }
  void neuerServer(Klangserver::Optionen optionen) {
    tool_.clear();
    spieler_.clear();
    server_.reset();
    std::string grund;
    server_ = Klangserver::starten(GetParam(), optionen, &grund);
    ASSERT_TRUE(server_) << grund;
  }

  // The servers a late player is judged on: each kind as it comes, and
  // PulseAudio also with its sinks suspended when idle, as on a desktop.
  struct ServerFall {
    const char* name;
    Klangserver::Optionen optionen;
  };
  std::vector<ServerFall> serverFaelle() const {
    std::vector<ServerFall> faelle{{"as it comes", serverOptionen()}};
    if (!pipewire()) {
      auto ruhend = serverOptionen();
      ruhend.ruhendeSenken = true;
      faelle.push_back({"with module-suspend-on-idle", ruhend});
    }
    return faelle;
  }

  // Waits until the server has suspended the sink (module-suspend-on-idle).
  bool warteBisSenkeRuht(const std::string& senke = Klangserver::kSenkeA) {
    return warteBis([&] {
      for (const auto& z : zeilen(server_->pactl({"list", "short", "sinks"}).ausgabe))
        if (z.find(senke) != std::string::npos && z.find("SUSPENDED") != std::string::npos) return true;
      return false;
    });
  }

  // A fresh server for one of `serverFaelle`; with suspend-on-idle, once the
  // sink has suspended, so that the case starts from a resting sink.
  void fallStarten(const ServerFall& fall) {
    ASSERT_NO_FATAL_FAILURE(neuerServer(fall.optionen));
    if (fall.optionen.ruhendeSenken) {
      ASSERT_TRUE(warteBisSenkeRuht()) << server_->pactl({"list", "short", "sinks"}).ausgabe;
    }
  }

  // A player's start as the test knows it: when it started the process (no
  // sound of it can be older) and when the server first listed its stream
  // (it had started by then). Wall-clock milliseconds; -1: never listed.
  struct Einsatz {
    std::int64_t gestartetMs = -1;
    std::int64_t gelistetMs = -1;
  };
  template <class Starten>
  Einsatz einsatz(Starten&& starten, std::size_t stroemeVorher) {
    Einsatz e;
    e.gestartetMs = wandMs();
    spiele(starten());
    e.gelistetMs = stromStartMs(stroemeVorher);
    return e;
  }

  // The first 10 ms block from `von` to `bis` (seconds into the output) in
  // which a tone is at least half of `soll`.
  static std::optional<double> gehoertAb(const std::vector<std::int16_t>& s, double frequenz, double soll, double von,
                                         double bis) {
    for (double t = std::max(0.0, von); t < bis && sampleVon(t + 0.01) <= s.size(); t += 0.01)
      if (pegel(s, sampleVon(t), sampleVon(t + 0.01), frequenz, kRate) >= soll / 2) return t;
    return std::nullopt;
  }

  // A player that started at `e` (on the output's timeline from
  // `erstesSampleMs`, the first sample's wall-clock time) is heard within
  // 200 ms of when the server listed it, or of `abSek` where the output can
  // first hold it (a new session), and not before the test started it: the
  // capture dates its sound right.
  void einsatzPruefen(Prozess& c, std::int64_t erstesSampleMs, const Einsatz& e, double frequenz, double soll,
                      double abSek = 0) {
    ASSERT_GE(e.gelistetMs, 0) << "the player's stream never appeared";
    const double gestartet = static_cast<double>(e.gestartetMs - erstesSampleMs) / 1000.0;
    const double gelistet = static_cast<double>(e.gelistetMs - erstesSampleMs) / 1000.0;
    const double spaetestens = std::max(gelistet, abSek) + kEinsatzFrist;
    // Searched for far longer than allowed, so a failure says how late.
    ASSERT_TRUE(warteAufSamples(c, sampleVon(spaetestens + 3.0))) << c.fehlerAusgabe();
    const auto s = samples(c.ausgabe());
    const auto gehoert = gehoertAb(s, frequenz, soll, std::min(gestartet, abSek) - 0.5, spaetestens + 3.0);
    const std::string zeiten = "started at " + std::to_string(gestartet) + " s, listed by the server at " +
                               std::to_string(gelistet) + " s" +
                               (abSek > 0 ? ", the session began at " + std::to_string(abSek) + " s" : "");
    ASSERT_TRUE(gehoert) << "the player was never heard; " << zeiten;
    EXPECT_LE(*gehoert, spaetestens) << "heard at " << *gehoert << " s, expected within "
                                     << kEinsatzFrist * 1000 << " ms; " << zeiten;
    EXPECT_GE(*gehoert, gestartet - kDatierungsSpiel)
        << "heard at " << *gehoert << " s, before the player was started; " << zeiten;
  }

  // A tone file in the server's directory (written once per name).
  std::string ton(double frequenz, double sekunden = 30, double amplitude = kPegel) {
    const auto pfad = server_->datei("ton-" + std::to_string(static_cast<int>(frequenz)) + "-" +
                                     std::to_string(static_cast<int>(sekunden)) + ".wav");
    if (!std::filesystem::exists(pfad)) {
      EXPECT_TRUE(tonSchreiben(pfad, {.frequenz = frequenz, .amplitude = amplitude, .sekunden = sekunden}));
    }
    return pfad;
  }

  // A player kept until the end of the test.
  Prozess& spiele(std::unique_ptr<Prozess> p) {
    spieler_.push_back(std::move(p));
    return *spieler_.back();
  }

  // Waits until the server lists this many playback streams (players
  // connect a little after they start).
  bool warteAufStroeme(std::size_t anzahl) {
    return warteBis([&] {
      auto l = server_->pactl({"list", "short", "sink-inputs"});
      return l.code == 0 && zeilen(l.ausgabe).size() >= anzahl;
    });
  }

  // The wall-clock time (ms) at which the server lists more playback streams
  // than `vorher`: a player's start as the server sees it, without the time
  // its process needs to start and connect. -1 if that never happens.
  std::int64_t stromStartMs(std::size_t vorher) {
    std::int64_t ms = -1;
    warteBis([&] {
      auto l = server_->pactl({"list", "short", "sink-inputs"});
      if (l.code != 0 || zeilen(l.ausgabe).size() <= vorher) return false;
      ms = wandMs();
      return true;
    });
    return ms;
  }

  Prozess& starteTool(std::vector<std::string> argumente) {
    auto o = server_->optionen(std::move(argumente));
    o.eingabe = Eingabe::pipe;
    tool_.push_back(std::make_unique<Prozess>(binaer(), std::move(o)));
    return *tool_.back();
  }
  Prozess& capture(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"capture", "--rate", "16000"};
    args.insert(args.end(), extra.begin(), extra.end());
    return starteTool(std::move(args));
  }
  Prozess& watch() { return starteTool({"watch", "--intervall-ms", "100"}); }

  // Waits for a condition on the tool's output, and no longer once the tool
  // has ended without it.
  static bool warteSolangeEsLaeuft(Prozess& p,
                                   const std::function<bool(const std::string&, const std::string&)>& bedingung,
                                   std::chrono::milliseconds frist = kFrist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (std::chrono::steady_clock::now() < ende) {
      if (p.warte(bedingung, 100ms)) return true;
      if (p.warteAufEnde(0ms)) return bedingung(p.ausgabe(), p.fehlerAusgabe());
    }
    return false;
  }

  // The first event of a kind, waiting for it.
  static std::optional<nlohmann::ordered_json> ereignis(Prozess& p, const std::string& art,
                                                        std::chrono::milliseconds frist = kFrist) {
    std::optional<nlohmann::ordered_json> gefunden;
    warteSolangeEsLaeuft(p, [&](const std::string&, const std::string& err) {
      auto liste = ereignisseDerArt(err, art);
      if (!liste.empty()) gefunden = liste.front();
      return gefunden.has_value();
    }, frist);
    return gefunden;
  }

  // Waits until the capture holds this many samples.
  static bool warteAufSamples(Prozess& p, std::size_t anzahl, std::chrono::milliseconds frist = kFrist) {
    return warteSolangeEsLaeuft(p, [&](const std::string& out, const std::string&) { return out.size() / 2 >= anzahl; },
                                frist);
  }
  static std::size_t sampleVon(double sekunden) { return static_cast<std::size_t>(sekunden * kRate); }

  // Ends a capture as the host does and checks the orderly end: code 0, an
  // end event that counts every byte and reports nothing left behind.
  static void beendenUndPruefen(Prozess& p) {
    p.signal(SIGTERM);
    EXPECT_EQ(p.warteAufEnde(), std::optional<int>(0)) << p.fehlerAusgabe();
    auto ende = ereignisseDerArt(p.fehlerAusgabe(), "beendet");
    ASSERT_EQ(ende.size(), 1u) << p.fehlerAusgabe();
    EXPECT_EQ(ende[0]["bytes"], p.ausgabeBytes());
    EXPECT_EQ(ende[0]["rest_geraete"], 0);
    EXPECT_EQ(ende[0]["rest_taps"], 0);
    EXPECT_TRUE(ereignisseDerArt(p.fehlerAusgabe(), "warnung").empty()) << p.fehlerAusgabe();
  }

  std::unique_ptr<Klangserver> server_;
  std::vector<std::unique_ptr<Prozess>> spieler_;
  std::vector<std::unique_ptr<Prozess>> tool_;
};

inline std::string artName(const ::testing::TestParamInfo<Art>& info) { return Klangserver::name(info.param); }

}  // namespace zavren::test
