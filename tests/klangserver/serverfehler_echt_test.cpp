// `capture` when the server misbehaves, and what it leaves on the server:
// a restart mid-capture is a device change and the recording goes on; a
// server gone for good ends the tool with an error and exit 2; and after a
// capture the other applications' streams and what the server remembers
// about them are as they were.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "klangserver/echter_server.h"

namespace zavren::test {
namespace {

using ServerFehler = EchterServer;

// The old player loses its server; a new one, started as soon as the server
// answers again, is heard within 200 ms of the new session's start (or of
// its own, whichever is later), dated right.
TEST_P(ServerFehler, NeustartIstGeraetewechselUndDieAufnahmeGehtWeiter) {
  spiele(server_->paplay(ton(1000)));
  auto& c = capture();
  auto bereit = ereignis(c, "bereit");
  ASSERT_TRUE(bereit) << c.fehlerAusgabe();
  ASSERT_TRUE(warteAufSamples(c, sampleVon(0.5)));

  std::string grund;
  ASSERT_TRUE(server_->neuStarten(&grund)) << grund;
  spieler_.clear();
  const auto e = einsatz([&] { return server_->paplay(ton(2000)); }, 0);
  auto gewechselt = ereignis(c, "geraet_gewechselt");
  ASSERT_TRUE(gewechselt) << c.fehlerAusgabe();
  EXPECT_EQ((*gewechselt)["quelle_rate"], Klangserver::kRateA);

  const std::int64_t erstesMs = (*bereit)["erstes_sample_ms"].get<std::int64_t>();
  const double neu = static_cast<double>((*gewechselt)["erstes_sample_ms"].get<std::int64_t>() - erstesMs) / 1000.0;
  ASSERT_NO_FATAL_FAILURE(einsatzPruefen(c, erstesMs, e, 2000, kPegel, neu));
  const double ab = std::max(neu, static_cast<double>(e.gelistetMs - erstesMs) / 1000.0) + 0.3;
  ASSERT_TRUE(warteAufSamples(c, sampleVon(ab + 0.5))) << c.fehlerAusgabe();
  const auto s = samples(c.ausgabe());
  EXPECT_NEAR(db(pegel(s, sampleVon(ab), sampleVon(ab + 0.5), 2000, kRate) / kPegel), 0.0, 1.0) << c.fehlerAusgabe();
  EXPECT_FALSE(c.warteAufEnde(0ms).has_value()) << "capture goes on";
  beendenUndPruefen(c);
}

TEST_P(ServerFehler, ServerFuerImmerWegEndetMitFehlerUndCode2) {
  spiele(server_->paplay(ton(1000)));
  auto& c = capture();
  ASSERT_TRUE(ereignis(c, "bereit")) << c.fehlerAusgabe();
  ASSERT_TRUE(warteAufSamples(c, sampleVon(0.3)));

  const auto weg = std::chrono::steady_clock::now();
  server_->anhalten();
  // The tool gives the server about 3 s to come back, then must end: 5 s is
  // its bound, the deadline here leaves a loaded machine a generous margin.
  const auto code = c.warteAufEnde(15s);
  const auto dauer = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - weg);
  ASSERT_EQ(code, std::optional<int>(2)) << c.fehlerAusgabe();
  EXPECT_LE(dauer, 10s) << "ended " << dauer.count() << " ms after the server went";
  RecordProperty("ende_nach_ms", std::to_string(dauer.count()));

  auto fehler = ereignisseDerArt(c.fehlerAusgabe(), "fehler");
  ASSERT_EQ(fehler.size(), 1u) << c.fehlerAusgabe();
  EXPECT_EQ(fehler[0]["code"], "core_audio");
  EXPECT_EQ(fehler[0]["detail"].get<std::string>().rfind("Neuaufbau (geraet): ", 0), 0u) << fehler[0].dump();
  auto ende = ereignisseDerArt(c.fehlerAusgabe(), "beendet");
  ASSERT_EQ(ende.size(), 1u) << c.fehlerAusgabe();
  EXPECT_EQ(ende[0]["bytes"], c.ausgabeBytes());
  EXPECT_EQ(ende[0]["rest_geraete"], 0);
  EXPECT_EQ(ende[0]["rest_taps"], 0);
  EXPECT_FALSE(prozessLebt(c.pid()));
}

// What the server shows and remembers of the other applications' streams.
class FremdeStroeme : public EchterServer {
 protected:
  Klangserver::Optionen serverOptionen() const override { return {.streamRestore = true}; }

  // The playback streams, without the fields that change while they play.
  std::string stroeme() {
    auto l = server_->pactl({"list", "sink-inputs"});
    EXPECT_EQ(l.code, 0) << l.fehler;
    std::string aus;
    for (const auto& z : zeilen(l.ausgabe))
      if (z.find("Latency") == std::string::npos) aus += z + "\n";
    return aus;
  }

  // What the server remembers about streams: PulseAudio's stream-restore
  // database, WirePlumber's restore-stream state. Keyed by entry name.
  std::map<std::string, std::string> erinnert() {
    std::map<std::string, std::string> aus;
    if (!pipewire()) {
      auto l = ausfuehren(ZAVREN_WERKZEUG_stream_restore_liste, server_->optionen());
      EXPECT_EQ(l.code, 0) << l.fehler;
      for (const auto& z : zeilen(l.ausgabe)) aus[z.substr(0, z.find('\t'))] = z;
      return aus;
    }
    std::ifstream f(server_->umgebung().at("XDG_STATE_HOME") + "/wireplumber/restore-stream");
    std::string z;
    while (std::getline(f, z))
      if (auto gleich = z.find('='); gleich != std::string::npos) aus[z.substr(0, gleich)] = z;
    return aus;
  }

  // The listing once it has not changed for 1.5 s (deadline: kFrist).
  std::map<std::string, std::string> ruhigErinnert() {
    auto stand = erinnert();
    auto seit = std::chrono::steady_clock::now();
    EXPECT_TRUE(warteBis([&] {
      auto jetzt = erinnert();
      if (jetzt != stand) {
        stand = std::move(jetzt);
        seit = std::chrono::steady_clock::now();
      }
      return std::chrono::steady_clock::now() - seit >= 1500ms;
    })) << "what the server remembers never holds still";
    return stand;
  }

  static bool eigenerAufnahmeEintrag(const std::string& name) {
    // A recording client leaves one entry for its own recording streams.
    return name.rfind("source-output-by-", 0) == 0 || name.rfind("Input/Audio", 0) == 0;
  }
};

TEST_P(FremdeStroeme, NachDerAufnahmeWieVorher) {
  spiele(server_->paplay(ton(1000), {"application.id=org.zavren.Fremd.Eins"}, Klangserver::kSenkeA));
  spiele(server_->paplay(ton(2000), {"application.id=org.zavren.Fremd.Zwei"}, Klangserver::kSenkeB));
  spiele(server_->paplay(ton(3000), {"application.id=org.zavren.Fremd.Drei"}));
  ASSERT_TRUE(warteAufStroeme(3));
  // The server writes what it remembers a little after a change (WirePlumber
  // a second later): the listing is taken once it holds still.
  const auto vorherErinnert = ruhigErinnert();
  // The comparison below means something only if the players are remembered.
  for (const char* app : {"org.zavren.Fremd.Eins", "org.zavren.Fremd.Zwei", "org.zavren.Fremd.Drei"}) {
    EXPECT_TRUE(std::any_of(vorherErinnert.begin(), vorherErinnert.end(),
                            [&](const auto& e) { return e.first.find(app) != std::string::npos; }))
        << app << " not remembered";
  }
  const std::string vorherStroeme = stroeme();

  auto& c = capture({"--ignoriere-bundle-praefix", "org.zavren.Fremd.Drei"});
  ASSERT_TRUE(ereignis(c, "bereit")) << c.fehlerAusgabe();
  ASSERT_TRUE(warteAufSamples(c, sampleVon(1.0)));
  beendenUndPruefen(c);

  EXPECT_EQ(stroeme(), vorherStroeme);
  const auto nachher = ruhigErinnert();
  for (const auto& [name, eintrag] : vorherErinnert) {
    auto it = nachher.find(name);
    ASSERT_NE(it, nachher.end()) << "entry gone: " << eintrag;
    EXPECT_EQ(it->second, eintrag);
  }
  for (const auto& [name, eintrag] : nachher)
    if (!vorherErinnert.count(name)) {
      EXPECT_TRUE(eigenerAufnahmeEintrag(name)) << "new entry: " << eintrag;
    }
}

INSTANTIATE_TEST_SUITE_P(Klangserver, ServerFehler, ::testing::Values(Art::pulseaudio, Art::pipewire), artName);
INSTANTIATE_TEST_SUITE_P(Klangserver, FremdeStroeme, ::testing::Values(Art::pulseaudio, Art::pipewire), artName);

}  // namespace
}  // namespace zavren::test
