#include "plattform/pulse/pulse_ausrichtung.h"

#include <cmath>

namespace zavren::pulse {

namespace {

constexpr double kStille = 1e-9;  // energy per frame below this: nothing to find a place by
// Correlations this close to the best (relative) are a tie.
constexpr double kGleichstand = 0.03;

}  // namespace

std::optional<std::size_t> stelleFinden(const float* verlauf, std::size_t n, const float* probe, std::size_t m,
                                        std::size_t von, double mindestKorrelation) {
  if (m == 0 || n < m || von > n - m) return std::nullopt;
  double probeEnergie = 0.0;
  for (std::size_t j = 0; j < m; ++j) probeEnergie += static_cast<double>(probe[j]) * probe[j];
  if (probeEnergie < kStille * static_cast<double>(m)) return std::nullopt;

  // The window's energy slides along with the start.
  double fensterEnergie = 0.0;
  for (std::size_t j = 0; j < m; ++j) fensterEnergie += static_cast<double>(verlauf[von + j]) * verlauf[von + j];
  std::optional<std::size_t> beste;
  double besteKorrelation = mindestKorrelation;
  // A start is a candidate where its correlation peaks. A later peak wins
  // a near tie: with a steady tone every period matches, a little more or
  // less as the other sounds of the output fall on it, and the latest is
  // the nearest to where the recording began (an earlier one would skip as
  // much of the recording as lies between, and hold the output up for it).
  // The latest peak within the tie of the best so far is also the latest
  // within the tie of the best overall: one that beats the best by more
  // comes later.
  auto kandidat = [&](std::size_t stelle, double korrelation) {
    if (korrelation >= mindestKorrelation && korrelation >= (1.0 - kGleichstand) * besteKorrelation) {
      besteKorrelation = std::max(besteKorrelation, korrelation);
      beste = stelle;
    }
  };
  constexpr double kKeine = -2.0;  // a silent window: no correlation
  double vorvorige = kKeine, vorige = kKeine;
  for (std::size_t s = von;; ++s) {
    double korrelation = kKeine;
    if (fensterEnergie > kStille * static_cast<double>(m)) {
      float produkt = 0.0f;  // float: vectorised; the sums are short
      for (std::size_t j = 0; j < m; ++j) produkt += probe[j] * verlauf[s + j];
      korrelation = static_cast<double>(produkt) / std::sqrt(probeEnergie * fensterEnergie);
    }
    if (s > von && vorige >= vorvorige && vorige > korrelation) kandidat(s - 1, vorige);
    if (s == n - m) {
      if (korrelation >= vorige) kandidat(s, korrelation);
      break;
    }
    vorvorige = vorige;
    vorige = korrelation;
    fensterEnergie += static_cast<double>(verlauf[s + m]) * verlauf[s + m] -
                      static_cast<double>(verlauf[s]) * verlauf[s];
    if (fensterEnergie < 0.0) fensterEnergie = 0.0;
  }
  return beste;
}

}  // namespace zavren::pulse
