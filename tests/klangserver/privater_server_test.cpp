// The private sound servers the real-server tests run on: each kind starts
// with its devices and default, talks only to the children it is given,
// survives a restart with the same devices, and leaves no process and no
// directory behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "hilfen/klangserver.h"
#include "hilfen/ton_datei.h"

namespace zavren::test {
namespace {

using Art = Klangserver::Art;

// Each test gets a private server of the parameter's kind, freshly started in server_.
class PrivaterServer : public ::testing::TestWithParam<Art> {
 protected:
  void SetUp() override {
    // If this kind of server cannot run here, fehlt gives the reason and the test is skipped
    // rather than failed.
    if (auto f = Klangserver::fehlt(GetParam())) GTEST_SKIP() << *f;
    std::string grund;
    server_ = Klangserver::starten(GetParam(), {}, &grund);
    // A failed start leaves server_ empty with the reason in grund, and the test stops here.
    ASSERT_TRUE(server_) << grund;
  }
  std::unique_ptr<Klangserver> server_;
};

// "<index>\t<name>\t<driver>\t<format> <channels>ch <rate>Hz\t<state>"
std::string senkenZeile(const std::string& liste, const std::string& name) {
  // The name is matched between tabs, so only the whole name column counts; with no match the
  // empty line makes the caller's find return npos and its check fail.
  for (const auto& z : zeilen(liste))
    if (z.find("\t" + name + "\t") != std::string::npos) return z;
  return "";
}

TEST_P(PrivaterServer, GeraeteUndStandardWieVerabredet) {
  auto senken = server_->pactl({"list", "short", "sinks"});
  ASSERT_EQ(senken.code, 0) << senken.fehler;
  // The two sinks are told apart by rate: A at 48000 Hz, B at 44100 Hz.
  EXPECT_NE(senkenZeile(senken.ausgabe, Klangserver::kSenkeA).find("48000Hz"), std::string::npos) << senken.ausgabe;
  EXPECT_NE(senkenZeile(senken.ausgabe, Klangserver::kSenkeB).find("44100Hz"), std::string::npos) << senken.ausgabe;
  EXPECT_EQ(server_->standardSenke(), std::optional<std::string>(Klangserver::kSenkeA));
  EXPECT_TRUE(server_->standardSenkeSetzen(Klangserver::kSenkeB));
  EXPECT_EQ(server_->standardSenke(), std::optional<std::string>(Klangserver::kSenkeB));
}

// The parent gets a PULSE_SERVER that points nowhere and its own PULSE_PROP, so the child's
// environment shows whether optionen() replaces or drops them; both are unset right after so later
// tests do not inherit them.
TEST_P(PrivaterServer, KindSiehtNurDiesenServer) {
  ::setenv("PULSE_SERVER", "unix:/nirgends/native", 1);
  ::setenv("PULSE_PROP", "application.id=vom.elternprozess", 1);
  auto l = ausfuehren("/usr/bin/env", server_->optionen());
  ::unsetenv("PULSE_SERVER");
  ::unsetenv("PULSE_PROP");
  // The child must reach this server's own socket in its directory, not the parent's address.
  EXPECT_NE(l.ausgabe.find("PULSE_SERVER=unix:" + server_->verzeichnis() + "/pulse/native\n"), std::string::npos);
  EXPECT_NE(l.ausgabe.find("XDG_RUNTIME_DIR=" + server_->verzeichnis() + "\n"), std::string::npos);
  // PULSE_PROP must not reach the child at all.
  EXPECT_EQ(l.ausgabe.find("PULSE_PROP"), std::string::npos);
  EXPECT_EQ(l.ausgabe.find("ZAVREN_AUDIO_SIMULATION"), std::string::npos);
}

TEST_P(PrivaterServer, SpielerErscheintUndNeustartBehaeltGeraete) {
  const auto wav = server_->datei("ton.wav");
  // Ten seconds of tone keeps the player running until the restart.
  ASSERT_TRUE(tonSchreiben(wav, {.sekunden = 10}));
  auto spieler = server_->paplay(wav, {"application.id=org.zavren.Probe"});
  EXPECT_TRUE(warteBis([&] {
    return server_->pactl({"list", "sink-inputs"}).ausgabe.find("org.zavren.Probe") != std::string::npos;
  })) << spieler->fehlerAusgabe();

  // B is made the default before the restart, so keeping it shows the devices survived.
  ASSERT_TRUE(server_->standardSenkeSetzen(Klangserver::kSenkeB));
  std::string grund;
  ASSERT_TRUE(server_->neuStarten(&grund)) << grund;
  EXPECT_EQ(server_->standardSenke(), std::optional<std::string>(Klangserver::kSenkeB));
  // A value from warteAufEnde means the player exited within kFrist.
  EXPECT_EQ(spieler->warteAufEnde(kFrist).has_value(), true) << "a client loses its server on restart";
}

TEST_P(PrivaterServer, BeendenLaesstNichtsZurueck) {
  // The pids and directory are read before beenden, which ends the processes and removes the
  // directory.
  const auto pids = server_->pids();
  ASSERT_FALSE(pids.empty());
  const auto dir = server_->verzeichnis();
  server_->beenden();
  for (pid_t p : pids) EXPECT_FALSE(prozessLebt(p)) << p;
  EXPECT_FALSE(std::filesystem::exists(dir));
  server_->beenden();  // twice is harmless
}

INSTANTIATE_TEST_SUITE_P(Klangserver, PrivaterServer, ::testing::Values(Art::pulseaudio, Art::pipewire),
                         [](const auto& info) { return std::string(Klangserver::name(info.param)); });

}  // namespace
}  // namespace zavren::test
