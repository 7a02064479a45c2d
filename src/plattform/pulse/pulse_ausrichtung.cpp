#include "plattform/pulse/pulse_ausrichtung.h"

#include <cmath>

namespace zavren::pulse {

namespace {

constexpr double kStille = 1e-9;  // energy per frame below this: nothing to find a place by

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
  for (std::size_t s = von;; ++s) {
    if (fensterEnergie > kStille * static_cast<double>(m)) {
      float produkt = 0.0f;  // float: vectorised; the sums are short
      for (std::size_t j = 0; j < m; ++j) produkt += probe[j] * verlauf[s + j];
      const double korrelation = static_cast<double>(produkt) / std::sqrt(probeEnergie * fensterEnergie);
      // A later start wins a tie: with a steady tone every period matches,
      // and the latest is the nearest to where the recording began.
      if (korrelation >= besteKorrelation) {
        besteKorrelation = korrelation;
        beste = s;
      }
    }
    if (s == n - m) break;
    fensterEnergie += static_cast<double>(verlauf[s + m]) * verlauf[s + m] -
                      static_cast<double>(verlauf[s]) * verlauf[s];
    if (fensterEnergie < 0.0) fensterEnergie = 0.0;
  }
  return beste;
}

}  // namespace zavren::pulse
