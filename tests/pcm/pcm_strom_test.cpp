// The frame stream: sample conversion, whole frames only, silence, padding,
// and a write that fails.
#include "pcm/pcm_strom.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pcm_testhilfen.h"

namespace zavren {
namespace {

using test::Datei;

// One table row: a float sample and the 16-bit value the stream must turn it into.
struct Rundung {
  float eingabe;
  std::int16_t erwartet;
};

class PCMStromRundung : public ::testing::TestWithParam<Rundung> {};

// Padding makes a single sample into a whole frame so that it is written; at 8000 Hz that frame is
// 800 samples or 1600 bytes, and the sample under test is the first two bytes.
TEST_P(PCMStromRundung, WirdZuS16LEMitRundungWegVonNull) {
  Datei datei;
  PCMStrom strom(8000, datei.fd());
  const float x = GetParam().eingabe;
  strom.anhaengen(&x, 1);
  strom.auffuellen();
  ASSERT_TRUE(strom.rahmenSchreiben());
  const std::string bytes = datei.inhalt();
  ASSERT_EQ(bytes.size(), 1600u);
  // Rebuilds the sample little-endian, with the low byte first and the high byte shifted by 8.
  const auto wert = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[0]) |
                                              (static_cast<std::uint8_t>(bytes[1]) << 8));
  EXPECT_EQ(wert, GetParam().erwartet) << "input " << x;
}

constexpr float kFloatInf = std::numeric_limits<float>::infinity();

// The table expects values beyond ±1 to clamp to ±32767, never -32768, and NaN and both infinities
// to give 0.
INSTANTIATE_TEST_SUITE_P(
    Tabelle, PCMStromRundung,
    ::testing::Values(Rundung{1.0f, 32767}, Rundung{-1.0f, -32767}, Rundung{2.5f, 32767}, Rundung{-7.0f, -32767},
                      Rundung{std::numeric_limits<float>::quiet_NaN(), 0}, Rundung{kFloatInf, 0}, Rundung{-kFloatInf, 0},
                      Rundung{0.5f, 16384}, Rundung{-0.5f, -16384},  // 16383.5 rounds away from zero
                      Rundung{0.49f / 32767.0f, 0}, Rundung{-0.49f / 32767.0f, 0}, Rundung{0.0f, 0},
                      Rundung{-0.0f, 0}, Rundung{std::numeric_limits<float>::denorm_min(), 0},
                      Rundung{std::numeric_limits<float>::max(), 32767},
                      Rundung{std::numeric_limits<float>::lowest(), -32767}));

TEST(PCMStrom, ErsteBytesSindLowByteZuerst) {
  Datei datei;
  PCMStrom strom(8000, datei.fd());
  const float werte[] = {1.0f, -1.0f};
  strom.anhaengen(werte, 2);
  strom.auffuellen();
  ASSERT_TRUE(strom.rahmenSchreiben());
  // 1.0 becomes 32767 = 0x7FFF and is sent as FF 7F; -1.0 becomes -32767 = 0x8001 and is sent as
  // 01 80.
  EXPECT_EQ(datei.inhalt().substr(0, 4), std::string("\xFF\x7F\x01\x80", 4));
}

TEST(PCMStrom, RahmenGroesseFolgtDerZielrate) {
  // Each row expects a tenth of a second of 2-byte samples, for example 44100 / 10 * 2 = 8820.
  for (auto [rate, bytes] : {std::pair{16000, 3200}, {48000, 9600}, {8000, 1600}, {44100, 8820}}) {
    EXPECT_EQ(PCMStrom(rate).rahmenBytes(), bytes) << rate;
  }
}

TEST(PCMStrom, SchreibtNurGanzeRahmen) {
  Datei datei;
  PCMStrom strom(16000, datei.fd());
  // 1599 samples are 3198 bytes, two short of the 3200-byte frame, so nothing goes out.
  std::vector<float> samples(1599, 0.25f);
  strom.anhaengen(samples);
  ASSERT_TRUE(strom.rahmenSchreiben());
  EXPECT_EQ(datei.inhalt().size(), 0u);
  EXPECT_EQ(strom.geschriebeneBytes(), 0);

  // Now 1601 samples make 3202 bytes: one frame is written and 2 bytes wait.
  strom.anhaengen(std::vector<float>(2, 0.25f));
  ASSERT_TRUE(strom.rahmenSchreiben());
  EXPECT_EQ(datei.inhalt().size(), 3200u);
  EXPECT_EQ(strom.geschriebeneBytes(), 3200);
  EXPECT_EQ(strom.ausstehendeBytes(), 2u);

  // Five frames and a bit go out in one call.
  strom.anhaengen(std::vector<float>(5 * 1600 + 10, 0.25f));
  ASSERT_TRUE(strom.rahmenSchreiben());
  // 2 + 8010 * 2 = 16022 bytes: five frames of 3200 go out and 22 bytes are left.
  EXPECT_EQ(strom.geschriebeneBytes(), 6 * 3200);
  EXPECT_EQ(strom.ausstehendeBytes(), 22u);
  EXPECT_EQ(static_cast<std::int64_t>(datei.inhalt().size()), strom.geschriebeneBytes());
}

TEST(PCMStrom, LeereEingabenHaengenNichtsAn) {
  PCMStrom strom(16000);
  // A null pointer with a count, an empty vector, and zero or negative silence each add nothing.
  strom.anhaengen(nullptr, 5);
  strom.anhaengen(std::vector<float>{});
  strom.stilleAnhaengen(0);
  strom.stilleAnhaengen(-5);
  EXPECT_EQ(strom.ausstehendeBytes(), 0u);
  strom.stilleAnhaengen(800);
  EXPECT_EQ(strom.ausstehendeBytes(), 1600u);
}

TEST(PCMStrom, AuffuellenErgaenztBisZumNaechstenRahmen) {
  struct Fall {
    std::int64_t stille;
    std::size_t danach;
  };
  // Silence of n samples is 2n bytes, rounded up to whole 3200-byte frames: 1601 samples are 3202
  // bytes, padded to 6400, while 0 stays 0.
  for (const Fall& f : {Fall{1, 3200}, Fall{0, 0}, Fall{1600, 3200}, Fall{3200, 6400}, Fall{1601, 6400}}) {
    Datei datei;
    PCMStrom strom(16000, datei.fd());
    strom.stilleAnhaengen(f.stille);
    strom.auffuellen();
    EXPECT_EQ(strom.ausstehendeBytes(), f.danach) << f.stille << " silent samples";
    ASSERT_TRUE(strom.rahmenSchreiben());
    EXPECT_EQ(datei.inhalt(), std::string(f.danach, '\0'));
  }
}

TEST(PCMStrom, FehlgeschlagenesSchreibenZaehltNichtsUndBehaeltNurDenRest) {
  ::signal(SIGPIPE, SIG_IGN);
  // The read end is closed and SIGPIPE is ignored, so the write fails with an error instead of
  // ending the process.
  int rohr[2];
  ASSERT_EQ(::pipe(rohr), 0);
  ::close(rohr[0]);  // the reader has gone
  PCMStrom strom(16000, rohr[1]);
  // 3203 samples are 6406 bytes, two whole frames plus 6; after the failed write only those 6
  // bytes stay pending.
  strom.anhaengen(std::vector<float>(2 * 1600 + 3, 0.5f));
  EXPECT_FALSE(strom.rahmenSchreiben());
  EXPECT_EQ(strom.geschriebeneBytes(), 0);
  EXPECT_EQ(strom.ausstehendeBytes(), 6u);
  ::close(rohr[1]);
}

}  // namespace
}  // namespace zavren
