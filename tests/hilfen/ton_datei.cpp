#include "hilfen/ton_datei.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

namespace zavren::test {

namespace {

std::string le(std::uint32_t w, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
  return s;
}

}  // namespace

bool wavSchreiben(const std::string& pfad, const std::vector<float>& verschachtelt, std::uint32_t rate,
                  std::uint16_t kanaele) {
  std::string daten;
  daten.reserve(verschachtelt.size() * 2);
  for (float v : verschachtelt) {
    const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0));
    daten.append(le(static_cast<std::uint16_t>(s), 2));
  }
  const auto block = static_cast<std::uint16_t>(kanaele * 2);
  const std::string fmt = le(1, 2) + le(kanaele, 2) + le(rate, 4) + le(rate * block, 4) + le(block, 2) + le(16, 2);
  std::string koerper = "WAVE";
  koerper += "fmt " + le(static_cast<std::uint32_t>(fmt.size()), 4) + fmt;
  koerper += "data" + le(static_cast<std::uint32_t>(daten.size()), 4) + daten;
  std::ofstream f(pfad, std::ios::binary | std::ios::trunc);
  f << "RIFF" << le(static_cast<std::uint32_t>(koerper.size()), 4) << koerper;
  return static_cast<bool>(f.flush());
}

bool tonSchreiben(const std::string& pfad, const Ton& ton) {
  const auto frames = static_cast<std::size_t>(ton.sekunden * ton.rate);
  std::vector<float> x(frames * ton.kanaele);
  const double w = 2 * std::numbers::pi * ton.frequenz / ton.rate;
  // Triangular dither of one step: without it the rounding error of a tone
  // whose period divides the rate is periodic too and lands on the tone's
  // harmonics (3 kHz is one of 1 kHz), where tests look for other tones.
  std::minstd_rand zufall(static_cast<std::uint32_t>(ton.frequenz * 1000));
  std::uniform_real_distribution<double> gleich(0.0, 1.0 / 32767.0);
  for (std::size_t i = 0; i < frames; ++i) {
    const double zittern = gleich(zufall) - gleich(zufall);
    const auto v = static_cast<float>(ton.amplitude * std::sin(w * static_cast<double>(i)) + zittern);
    for (std::uint16_t k = 0; k < ton.kanaele; ++k) x[i * ton.kanaele + k] = v;
  }
  return wavSchreiben(pfad, x, ton.rate, ton.kanaele);
}

}  // namespace zavren::test
