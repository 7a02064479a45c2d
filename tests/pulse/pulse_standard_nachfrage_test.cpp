// The default sink asked on a fresh connection, on a private server of each
// kind: the answer names the default the server has now, questions asked
// while one is open are asked once more after it (the last answer is never
// older than the last question), and every question's connection is closed
// again.
#ifdef ZAVREN_MIT_PULSE
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hilfen/klangserver.h"
#include "hilfen/prozess.h"
#include "plattform/pulse/pulse_standard_nachfrage.h"
#include "plattform/pulse/pulse_verbindung.h"
#include "pulse/deskriptor_grenze.h"

namespace zavren::pulse {
namespace {

using test::Klangserver;

// The server loop, whose tick drives the questions as the backend's does.
class Schleife final : public PulseVerbindung::Beobachter {
 public:
  explicit Schleife(const std::string& server) : verbindung(*this, server) {}
  ~Schleife() override {
    PulseVerbindung::Sperre sperre(verbindung);
    nachfrage.reset();
  }
  void verbunden(pa_context*, std::uint64_t) override {}
  void verloren() override {}
  bool takt() override {
    if (nachfrage) nachfrage->takt();
    return false;
  }

  std::vector<std::string> antworten() {
    std::lock_guard l(mutex);
    return gehoert;
  }

  PulseVerbindung verbindung;
  std::unique_ptr<PulseStandardNachfrage> nachfrage;  // made and asked with the loop's lock held
  std::mutex mutex;
  std::vector<std::string> gehoert;
};

class PulseStandardNachfrageTest : public ::testing::TestWithParam<Klangserver::Art> {};

TEST_P(PulseStandardNachfrageTest, NenntDenNeuenStandardUndFragtNachGestelltenFragenNochEinmal) {
  if (auto fehlt = Klangserver::fehlt(GetParam())) GTEST_SKIP() << *fehlt;
  std::string grund;
  auto server = Klangserver::starten(GetParam(), &grund);
  ASSERT_TRUE(server) << grund;
  // Connections of this test binary the server lists: the loop's own and
  // any question's.
  auto eigeneVerbindungen = [&] {
    std::size_t n = 0;
    for (const auto& z : test::zeilen(server->pactl({"list", "short", "clients"}).ausgabe))
      n += z.find("test_pulse") != std::string::npos;
    return n;
  };

  Schleife s(server->umgebung().at("PULSE_SERVER"));
  ASSERT_TRUE(s.verbindung.starten());
  {
    PulseVerbindung::Sperre sperre(s.verbindung);
    s.nachfrage = std::make_unique<PulseStandardNachfrage>(s.verbindung, [&s](const std::string& name) {
      std::lock_guard l(s.mutex);
      s.gehoert.push_back(name);
    });
  }
  ASSERT_TRUE(test::warteBis([&] { return eigeneVerbindungen() == 1; })) << "the loop's own connection";

  ASSERT_TRUE(server->standardSenkeSetzen(Klangserver::kSenkeB));
  {
    // Three reasons to ask at once: one question, and one more after it.
    PulseVerbindung::Sperre sperre(s.verbindung);
    for (int i = 0; i < 3; ++i) s.nachfrage->anstossen();
  }
  ASSERT_TRUE(test::warteBis([&] { return s.antworten().size() >= 2 && eigeneVerbindungen() == 1; }))
      << s.antworten().size() << " answers, " << eigeneVerbindungen() << " connections of this test";
  EXPECT_EQ(s.antworten(), (std::vector<std::string>{Klangserver::kSenkeB, Klangserver::kSenkeB}));
}

// A question for which no connection can be made (the process is out of
// descriptors) is asked anew on a later tick, not dropped.
TEST_P(PulseStandardNachfrageTest, OhneVerbindungWirdSpaeterGefragt) {
  if (auto fehlt = Klangserver::fehlt(GetParam())) GTEST_SKIP() << *fehlt;
  std::string grund;
  auto server = Klangserver::starten(GetParam(), &grund);
  ASSERT_TRUE(server) << grund;
  Schleife s(server->umgebung().at("PULSE_SERVER"));
  ASSERT_TRUE(s.verbindung.starten());
  {
    PulseVerbindung::Sperre sperre(s.verbindung);
    s.nachfrage = std::make_unique<PulseStandardNachfrage>(s.verbindung, [&s](const std::string& name) {
      std::lock_guard l(s.mutex);
      s.gehoert.push_back(name);
    });
  }
  ASSERT_TRUE(server->standardSenkeSetzen(Klangserver::kSenkeB));
  {
    test::DeskriptorGrenze grenze(test::DeskriptorGrenze::kKeinNeuer);
    ASSERT_TRUE(grenze.gesetzt());
    PulseVerbindung::Sperre sperre(s.verbindung);
    s.nachfrage->anstossen();
  }
  EXPECT_TRUE(test::warteBis([&] { return !s.antworten().empty(); })) << "the question was dropped";
  EXPECT_EQ(s.antworten(), std::vector<std::string>{Klangserver::kSenkeB});
}

INSTANTIATE_TEST_SUITE_P(Server, PulseStandardNachfrageTest,
                         ::testing::Values(Klangserver::Art::pulseaudio, Klangserver::Art::pipewire),
                         [](const auto& info) { return std::string(Klangserver::name(info.param)); });

}  // namespace
}  // namespace zavren::pulse
#endif
