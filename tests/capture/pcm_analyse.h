// Reading what `capture` produced: the s16le PCM on standard output and the
// JSON events on standard error.
#pragma once

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "hilfen/prozess.h"

namespace zavren::test {

inline std::vector<std::int16_t> samples(const std::string& pcm) {
  std::vector<std::int16_t> aus(pcm.size() / 2);
  for (size_t i = 0; i < aus.size(); ++i) {
    const auto lo = static_cast<std::uint8_t>(pcm[2 * i]);
    const auto hi = static_cast<std::uint8_t>(pcm[2 * i + 1]);
    aus[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
  return aus;
}

// Amplitude (full scale = 1) of one frequency in [von, bis), by the Goertzel
// recurrence; a pure sine of amplitude a reads close to a.
inline double pegel(const std::vector<std::int16_t>& s, size_t von, size_t bis, double frequenz, double rate) {
  if (bis > s.size()) bis = s.size();
  if (bis <= von) return 0;
  const double w = 2 * std::numbers::pi * frequenz / rate;
  const double koeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = von; i < bis; ++i) {
    const double s0 = s[i] / 32768.0 + koeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double leistung = s1 * s1 + s2 * s2 - koeff * s1 * s2;
  return 2 * std::sqrt(std::max(leistung, 0.0)) / static_cast<double>(bis - von);
}

// Every standard-error line as JSON (a line that is not JSON fails the test
// that looks at it: capture writes nothing else there).
inline std::vector<nlohmann::ordered_json> ereignisse(const std::string& fehlerAusgabe) {
  std::vector<nlohmann::ordered_json> aus;
  for (const auto& zeile : zeilen(fehlerAusgabe)) {
    if (zeile.empty()) continue;
    aus.push_back(nlohmann::ordered_json::parse(zeile, nullptr, false));
  }
  return aus;
}

inline std::vector<nlohmann::ordered_json> ereignisseDerArt(const std::string& fehlerAusgabe, const std::string& art) {
  std::vector<nlohmann::ordered_json> aus;
  for (auto& e : ereignisse(fehlerAusgabe))
    if (e.is_object() && e.value("art", "") == art) aus.push_back(e);
  return aus;
}

inline std::vector<std::string> schluessel(const nlohmann::ordered_json& objekt) {
  std::vector<std::string> aus;
  for (auto it = objekt.begin(); it != objekt.end(); ++it) aus.push_back(it.key());
  return aus;
}

}  // namespace zavren::test
