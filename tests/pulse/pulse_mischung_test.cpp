// The tap's mix: a stream plays once it has gathered its lead, a hole is
// silence of its length, a stream that runs dry is silence until it has
// gathered again, and a pile-up is cut back.
#ifdef ZAVREN_MIT_PULSE
#include <gtest/gtest.h>

#include <vector>

#include "coreaudio/pulse/pulse_mischung.h"

namespace zavren::pulse {
namespace {

constexpr double kRate = 1000;  // one frame a millisecond keeps the numbers readable

class PulseMischungTest : public ::testing::Test {
 protected:
  PulseMischung mischung{2, kRate};  // lead 30 frames, pile-up limit 250
  PulseStromPuffer puffer{2, 1024};

  // `frames` stereo frames of value `wert` on both channels (null: a hole).
  void liefern(std::uint64_t frames, std::optional<float> wert) {
    std::vector<float> daten(frames * 2, wert.value_or(0.0f));
    puffer.schreiben(wert ? daten.data() : nullptr, frames);
  }
  std::vector<float> mischen(std::uint32_t frames) {
    std::vector<float> aus(frames * 2, 99.0f);
    mischung.mischen(aus.data(), frames);
    return aus;
  }
};

TEST_F(PulseMischungTest, VorlaufLueckeUndLeerlauf) {
  ASSERT_TRUE(mischung.einhaengen(&puffer));
  liefern(20, 0.5f);
  EXPECT_EQ(mischen(10), std::vector<float>(20, 0.0f)) << "silence until the lead has gathered";
  EXPECT_EQ(puffer.verfuegbar(), 20u) << "nothing taken meanwhile";

  liefern(10, std::nullopt);  // a hole of 10 frames
  liefern(10, 0.25f);
  auto aus = mischen(40);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(aus[2 * i], 0.5f) << i;
  for (int i = 20; i < 30; ++i) EXPECT_EQ(aus[2 * i], 0.0f) << "the hole is silence of its length, " << i;
  for (int i = 30; i < 40; ++i) EXPECT_EQ(aus[2 * i + 1], 0.25f) << i;

  // Dry: silence, and it waits for the lead again.
  aus = mischen(10);
  EXPECT_EQ(aus, std::vector<float>(20, 0.0f));
  liefern(10, 1.0f);
  EXPECT_EQ(mischen(10), std::vector<float>(20, 0.0f));
  EXPECT_EQ(puffer.verfuegbar(), 10u);
}

TEST_F(PulseMischungTest, StromeWerdenSummiertUndStauGekuerzt) {
  PulseStromPuffer zweiter{2, 1024};
  ASSERT_TRUE(mischung.einhaengen(&puffer));
  ASSERT_TRUE(mischung.einhaengen(&zweiter));
  liefern(40, 0.5f);
  std::vector<float> viertel(80, 0.25f);
  zweiter.schreiben(viertel.data(), 40);
  EXPECT_EQ(mischen(10), std::vector<float>(20, 0.75f));

  // 600 frames piled up: cut back to the lead before the next block.
  liefern(600, 0.5f);
  mischen(10);
  EXPECT_EQ(puffer.verfuegbar(), mischung.vorlaufFrames());
}

TEST_F(PulseMischungTest, AusgehaengtErstFreiNachDerNaechstenRunde) {
  ASSERT_TRUE(mischung.einhaengen(&puffer));
  mischung.eingangLaeuft(true);
  mischung.rundeBeginnen();
  const std::uint64_t marke = mischung.aushaengen(&puffer);
  EXPECT_FALSE(mischung.freigebbar(marke)) << "the round in progress may still read it";
  mischung.rundeBeginnen();
  EXPECT_TRUE(mischung.freigebbar(marke));
  liefern(100, 1.0f);
  EXPECT_EQ(mischen(50), std::vector<float>(100, 0.0f)) << "taken out: no longer mixed";

  const std::uint64_t zweite = mischung.aushaengen(&puffer);
  mischung.eingangLaeuft(false);
  EXPECT_TRUE(mischung.freigebbar(zweite)) << "no input thread, nothing reads";

  // Every slot taken: the next stream is left out, not written over.
  std::vector<std::unique_ptr<PulseStromPuffer>> viele;
  for (std::size_t i = 0; i < PulseMischung::kPlaetze; ++i) {
    viele.push_back(std::make_unique<PulseStromPuffer>(2, 16));
    ASSERT_TRUE(mischung.einhaengen(viele.back().get()));
  }
  EXPECT_FALSE(mischung.einhaengen(&puffer));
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
