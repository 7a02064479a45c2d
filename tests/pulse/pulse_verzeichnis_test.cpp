// The mirror of the server's state as audio objects: ids that are never
// reused, what counts as input and output, and where a process's app id
// comes from.
#ifdef ZAVREN_MIT_PULSE
#include <gtest/gtest.h>

#include "plattform/pulse/pulse_verzeichnis.h"

namespace zavren::pulse {
namespace {

constexpr std::uint32_t kKeiner = UINT32_MAX;

Kennzeichen mitPID(pid_t pid, std::optional<std::string> anwendungsID = std::nullopt) {
  Kennzeichen k;
  k.prozessID = pid;
  k.anwendungsID = std::move(anwendungsID);
  return k;
}

StromEintrag strom(std::uint32_t index, std::uint32_t client, std::uint32_t ziel, bool corked = false,
                   Kennzeichen k = {}) {
  return StromEintrag{index, client, ziel, corked, std::move(k)};
}

class PulseVerzeichnisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    v.sinkSetzen({0, "eins", 48000, 2, "eins.monitor"});
    v.sinkSetzen({1, "zwei", 44100, 2, "zwei.monitor"});
    v.quelleSetzen({0, true});    // eins.monitor
    v.quelleSetzen({1, true});    // zwei.monitor
    v.quelleSetzen({2, false});   // a microphone
    v.standardSinkSetzen("eins");
  }
  ProzessAnsicht ansicht(pid_t pid) {
    auto p = v.prozess(v.prozessMitPID(pid));
    EXPECT_TRUE(p) << pid;
    return p.value_or(ProzessAnsicht{});
  }
  PulseVerzeichnis v;
};

TEST_F(PulseVerzeichnisTest, EingabeNurVonEchtenQuellenUndAusgabeNurUngekorkt) {
  v.clientSetzen({10, mitPID(100)});
  v.clientSetzen({11, mitPID(200)});
  v.clientSetzen({12, mitPID(300)});
  v.sourceOutputSetzen(strom(1, 10, 2));                  // records the microphone
  v.sourceOutputSetzen(strom(2, 11, 0));                  // records a sink's monitor
  v.sourceOutputSetzen(strom(3, 12, 2, /*corked=*/true));
  v.sourceOutputSetzen(strom(4, 12, kKeiner));            // not placed yet
  v.sinkInputSetzen(strom(5, 11, 0));
  v.sinkInputSetzen(strom(6, 12, 0, /*corked=*/true));

  EXPECT_TRUE(ansicht(100).eingabe);
  EXPECT_FALSE(ansicht(100).ausgabe);
  EXPECT_FALSE(ansicht(200).eingabe) << "recording another program's output is no microphone";
  EXPECT_TRUE(ansicht(200).ausgabe);
  EXPECT_FALSE(ansicht(300).eingabe);
  EXPECT_FALSE(ansicht(300).ausgabe);

  // This program's own recordings count for nobody.
  v.clientSetzen({13, mitPID(400)});
  v.eigenerClientSetzen(13);
  v.sourceOutputSetzen(strom(7, 13, 2));
  EXPECT_FALSE(ansicht(400).eingabe);
}

TEST_F(PulseVerzeichnisTest, IdsWerdenNieWiederVergeben) {
  v.clientSetzen({10, mitPID(100)});
  const AudioObjectID erster = v.prozessMitPID(100);
  ASSERT_NE(erster, kAudioObjectUnknown);
  v.sinkInputSetzen(strom(5, 10, 0));
  EXPECT_EQ(v.prozessMitPID(100), erster) << "more streams, the same process object";
  EXPECT_EQ(v.besitzerVonSinkInput(5), erster);

  v.sinkInputEntfernen(5);
  v.clientEntfernen(10);
  EXPECT_EQ(v.prozessMitPID(100), kAudioObjectUnknown);
  EXPECT_FALSE(v.prozess(erster));
  // The server reuses its index for the same pid: a new object all the same.
  v.clientSetzen({10, mitPID(100)});
  EXPECT_NE(v.prozessMitPID(100), erster);
  EXPECT_GT(v.prozessMitPID(100), erster);

  // A sink index that comes back with another name is another device.
  const AudioObjectID eins = v.standardGeraet();
  v.sinkSetzen({0, "drei", 48000, 2, "drei.monitor"});
  EXPECT_EQ(v.geraet(eins), nullptr);
  EXPECT_EQ(v.standardGeraet(), kAudioObjectUnknown) << "the default sink is gone";
  // An update of the same sink keeps its device.
  const AudioObjectID zwei = v.geraetMitSinkIndex(1)->objekt;
  v.sinkSetzen({1, "zwei", 48000, 2, "zwei.monitor"});
  EXPECT_EQ(v.geraetMitSinkIndex(1)->objekt, zwei);
  EXPECT_EQ(v.geraet(zwei)->sink.rate, 48000u);

  // A lost connection takes everything; what returns is new.
  v.leeren();
  EXPECT_TRUE(v.prozessObjekte().empty());
  EXPECT_TRUE(v.geraete().empty());
  v.sinkSetzen({1, "zwei", 44100, 2, "zwei.monitor"});
  EXPECT_NE(v.geraetMitSinkIndex(1)->objekt, zwei);
}

TEST_F(PulseVerzeichnisTest, NativerSpielerGehoertZuSeinemClient) {
  Kennzeichen nativ;
  nativ.prozessID = 500;
  nativ.sicherePID = 500;
  v.clientSetzen({20, nativ});
  v.sinkInputSetzen(strom(8, 20, 0));  // no pid on the stream
  EXPECT_EQ(v.prozessObjekte().size(), 1u);
  EXPECT_TRUE(ansicht(500).ausgabe);
  EXPECT_EQ(v.besitzerVonSinkInput(8), v.prozessMitPID(500));
}

TEST_F(PulseVerzeichnisTest, AppKennungAusPortalStromOderClient) {
  Kennzeichen sandkasten = mitPID(1, "org.example.Claimed");
  sandkasten.portalAppID = "org.example.Sandbox";
  v.clientSetzen({30, sandkasten});
  v.clientSetzen({31, mitPID(600, "org.example.ClientId")});
  v.sinkInputSetzen(strom(9, 31, 0, false, mitPID(600, "org.example.StreamId")));
  v.clientSetzen({32, mitPID(700, "org.example.OnlyClient")});
  v.clientSetzen({33, mitPID(800)});

  EXPECT_EQ(ansicht(1).serverAppID, std::optional<std::string>("org.example.Sandbox"))
      << "the portal's word beats what the app claims";
  EXPECT_EQ(ansicht(600).serverAppID, std::optional<std::string>("org.example.StreamId"));
  EXPECT_EQ(ansicht(700).serverAppID, std::optional<std::string>("org.example.OnlyClient"));
  EXPECT_EQ(ansicht(800).serverAppID, std::nullopt);

  // Another sandbox that also calls itself pid 1 is another process.
  Kennzeichen zweiter = mitPID(1);
  zweiter.portalAppID = "org.example.Other";
  v.clientSetzen({34, zweiter});
  EXPECT_EQ(v.prozessObjekte().size(), 5u);
}

}  // namespace
}  // namespace zavren::pulse
#endif
