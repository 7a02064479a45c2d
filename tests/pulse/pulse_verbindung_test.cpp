// The connection to a private PulseAudio server when the loop's wait for the
// server fails (here: the process may poll fewer descriptors than the loop
// holds): the failure is reported, the connection counts as lost, and once
// the wait works again the loop connects anew.
#ifdef ZAVREN_MIT_PULSE
#include <gtest/gtest.h>

#include <atomic>

#include "hilfen/klangserver.h"
#include "hilfen/prozess.h"
#include "plattform/pulse/pulse_diagnose.h"
#include "plattform/pulse/pulse_verbindung.h"
#include "pulse/deskriptor_grenze.h"

namespace zavren::pulse {
namespace {

using test::Klangserver;

class Zaehlung final : public PulseVerbindung::Beobachter {
 public:
  void verbunden(pa_context*, std::uint64_t) override { ++verbindungen; }
  void verloren() override { ++verluste; }
  bool takt() override { return false; }

  std::atomic<int> verbindungen{0};
  std::atomic<int> verluste{0};
};

TEST(PulseVerbindung, GescheitertesWartenIstEinVerlustUndDieVerbindungKommtWieder) {
  if (auto fehlt = Klangserver::fehlt(Klangserver::Art::pulseaudio)) GTEST_SKIP() << *fehlt;
  std::string grund;
  auto server = Klangserver::starten(Klangserver::Art::pulseaudio, &grund);
  ASSERT_TRUE(server) << grund;
  Zaehlung zaehlung;
  PulseVerbindung verbindung(zaehlung, server->umgebung().at("PULSE_SERVER"));
  ASSERT_TRUE(verbindung.starten());
  ASSERT_TRUE(test::warteBis([&] { return zaehlung.verbindungen.load() == 1; }));

  const std::uint64_t gemeldet = PulseDiagnose::prozess().anzahl();
  {
    // The loop polls its wake-up pipe and the server's socket: two.
    test::DeskriptorGrenze grenze(1);
    ASSERT_TRUE(grenze.gesetzt());
    {
      PulseVerbindung::Sperre sperre(verbindung);
      verbindung.taktBald();  // wakes the loop into its next wait
    }
    EXPECT_TRUE(test::warteBis([&] { return zaehlung.verluste.load() == 1; })) << "the connection counts as lost";
  }
  EXPECT_GT(PulseDiagnose::prozess().anzahl(), gemeldet) << "the failure is reported";
  EXPECT_TRUE(test::warteBis([&] { return zaehlung.verbindungen.load() == 2; })) << "connected anew";
}

}  // namespace
}  // namespace zavren::pulse
#endif
