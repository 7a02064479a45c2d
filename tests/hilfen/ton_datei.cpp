#include "hilfen/ton_datei.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace zavren::test {

namespace {

// Little-endian fields, written in place: the tests write minutes of sound
// per case, and the sanitizer build compiles this file without optimisation.
void le16(char* p, std::uint16_t w) {
  p[0] = static_cast<char>(w & 0xFF);
  p[1] = static_cast<char>(w >> 8);
}

void le32(char* p, std::uint32_t w) {
  le16(p, static_cast<std::uint16_t>(w & 0xFFFF));
  le16(p + 2, static_cast<std::uint16_t>(w >> 16));
}

}  // namespace

bool wavSchreiben(const std::string& pfad, const std::vector<float>& verschachtelt, std::uint32_t rate,
                  std::uint16_t kanaele) {
  constexpr std::size_t kKopf = 44;
  const std::size_t datenBytes = verschachtelt.size() * 2;
  std::vector<char> datei(kKopf + datenBytes);
  char* p = datei.data();
  const auto block = static_cast<std::uint16_t>(kanaele * 2);
  std::memcpy(p, "RIFF", 4);
  le32(p + 4, static_cast<std::uint32_t>(datei.size() - 8));
  std::memcpy(p + 8, "WAVEfmt ", 8);
  le32(p + 16, 16);
  le16(p + 20, 1);  // integer PCM
  le16(p + 22, kanaele);
  le32(p + 24, rate);
  le32(p + 28, rate * block);
  le16(p + 32, block);
  le16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  le32(p + 40, static_cast<std::uint32_t>(datenBytes));
  const float* x = verschachtelt.data();
  char* d = p + kKopf;
  for (std::size_t i = 0, n = verschachtelt.size(); i < n; ++i) {
    const float v = x[i] < -1.0f ? -1.0f : (x[i] > 1.0f ? 1.0f : x[i]);
    le16(d + 2 * i, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0))));
  }
  std::ofstream f(pfad, std::ios::binary | std::ios::trunc);
  f.write(p, static_cast<std::streamsize>(datei.size()));
  return static_cast<bool>(f.flush());
}

bool tonSchreiben(const std::string& pfad, const Ton& ton) {
  const auto frames = static_cast<std::size_t>(ton.sekunden * ton.rate);
  std::vector<float> x(frames * ton.kanaele);
  float* z = x.data();
  const double w = 2 * std::numbers::pi * ton.frequenz / ton.rate;
  // Triangular dither of one step: without it the rounding error of a tone
  // whose period divides the rate is periodic too and lands on the tone's
  // harmonics (3 kHz is one of 1 kHz), where tests look for other tones.
  // A xorshift generator seeded by the frequency: the same file every time,
  // and cheap where the sanitizer build leaves the code unoptimised.
  std::uint64_t zustand = 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(ton.frequenz * 1000);
  const auto gleich = [&zustand] {
    zustand ^= zustand << 13;
    zustand ^= zustand >> 7;
    zustand ^= zustand << 17;
    return static_cast<double>(zustand >> 11) * 0x1.0p-53 / 32767.0;
  };
  for (std::size_t i = 0; i < frames; ++i) {
    const double zittern = gleich() - gleich();
    const auto v = static_cast<float>(ton.amplitude * std::sin(w * static_cast<double>(i)) + zittern);
    for (std::uint16_t k = 0; k < ton.kanaele; ++k) z[i * ton.kanaele + k] = v;
  }
  return wavSchreiben(pfad, x, ton.rate, ton.kanaele);
}

}  // namespace zavren::test
