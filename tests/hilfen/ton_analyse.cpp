/*
 * Measures the level and phase of known tones in 16-bit samples with a joint least-squares fit,
 * and builds level and phase checks on it. toeneMessen forms the normal equations of cosines,
 * sines and an offset over absolute sample indices and solves them with loesen. pegelJeFenster and
 * groessterPhasensprung apply it to consecutive whole windows; pegelAbweichungen compares each
 * window's level with the median of all windows and reports it in dB.
 */
#include "hilfen/ton_analyse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>

namespace zavren::test {

namespace {

// Solves a x = b (n x n, row-major) by elimination with partial pivoting;
// false when the system is singular.
bool loesen(std::vector<double>& a, std::vector<double>& b, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    for (std::size_t i = k + 1; i < n; ++i)
      if (std::abs(a[i * n + k]) > std::abs(a[p * n + k])) p = i;
    // After pivoting, a column whose largest remaining entry is below 1e-12 counts as singular.
    if (std::abs(a[p * n + k]) < 1e-12) return false;
    if (p != k) {
      for (std::size_t j = 0; j < n; ++j) std::swap(a[k * n + j], a[p * n + j]);
      std::swap(b[k], b[p]);
    }
    for (std::size_t i = k + 1; i < n; ++i) {
      const double f = a[i * n + k] / a[k * n + k];
      if (f == 0) continue;
      for (std::size_t j = k; j < n; ++j) a[i * n + j] -= f * a[k * n + j];
      b[i] -= f * b[k];
    }
  }
  // Back substitution leaves the solution in b, overwriting the right-hand side.
  for (std::size_t k = n; k-- > 0;) {
    double summe = b[k];
    for (std::size_t j = k + 1; j < n; ++j) summe -= a[k * n + j] * b[j];
    b[k] = summe / a[k * n + k];
  }
  return true;
}

// Maps any angle into [-pi, pi): 3pi/2 becomes -pi/2.
double umbrechen(double winkel) {
  winkel = std::fmod(winkel + std::numbers::pi, 2 * std::numbers::pi);
  if (winkel < 0) winkel += 2 * std::numbers::pi;
  return winkel - std::numbers::pi;
}

std::string zahl(double wert, int stellen) {
  char puffer[64];
  std::snprintf(puffer, sizeof puffer, "%.*f", stellen, wert);
  return puffer;
}

// The floor keeps log10 away from zero: a level of 0 gives -300 dB, and 0.5 gives about -6.0 dB.
double dezibel(double v) { return 20 * std::log10(std::max(v, 1e-15)); }

}  // namespace

std::vector<TonWert> toeneMessen(const std::vector<std::int16_t>& s, std::size_t von, std::size_t bis,
                                 const std::vector<double>& frequenzen, double rate) {
  bis = std::min(bis, s.size());
  const std::size_t k = frequenzen.size();
  // Eight tones give a 17 x 17 system, so a window needs at least 17 samples.
  const std::size_t n = 2 * k + 1;  // cos and sin per tone, and an offset
  std::vector<TonWert> aus(k);
  if (bis <= von || bis - von < n) return aus;
  std::vector<double> a(n * n, 0.0), b(n, 0.0), zeile(n);
  std::vector<double> omega(k);
  for (std::size_t t = 0; t < k; ++t) omega[t] = 2 * std::numbers::pi * frequenzen[t] / rate;
  for (std::size_t i = von; i < bis; ++i) {
    // The absolute index, not the offset in the window, gives phases against sample 0.
    const double x = static_cast<double>(i);
    for (std::size_t t = 0; t < k; ++t) {
      zeile[2 * t] = std::cos(omega[t] * x);
      zeile[2 * t + 1] = std::sin(omega[t] * x);
    }
    zeile[n - 1] = 1.0;
    // Dividing by 32768 puts full scale at 1.
    const double y = s[i] / 32768.0;
    for (std::size_t r = 0; r < n; ++r) {
      b[r] += zeile[r] * y;
      // Only the upper triangle of the symmetric sum is accumulated; it is mirrored below.
      for (std::size_t c = r; c < n; ++c) a[r * n + c] += zeile[r] * zeile[c];
    }
  }
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t c = 0; c < r; ++c) a[r * n + c] = a[c * n + r];
  if (!loesen(a, b, n)) return aus;
  for (std::size_t t = 0; t < k; ++t) {
    // a cos(wn) + b sin(wn) = R cos(wn - phi): a later tone has a larger phi.
    aus[t].pegel = std::hypot(b[2 * t], b[2 * t + 1]);
    aus[t].phase = std::atan2(b[2 * t + 1], b[2 * t]);
  }
  return aus;
}

std::vector<std::vector<double>> pegelJeFenster(const std::vector<std::int16_t>& s, std::size_t von,
                                                std::size_t bis, const std::vector<double>& frequenzen,
                                                double rate, std::size_t fenster) {
  std::vector<std::vector<double>> aus(frequenzen.size());
  bis = std::min(bis, s.size());
  // Only whole windows: von 0, bis 10000 and fenster 4410 give two windows and drop the last 1180
  // samples; fenster 0 gives none.
  for (std::size_t f = von; fenster > 0 && f + fenster <= bis; f += fenster) {
    const auto werte = toeneMessen(s, f, f + fenster, frequenzen, rate);
    for (std::size_t t = 0; t < werte.size(); ++t) aus[t].push_back(werte[t].pegel);
  }
  return aus;
}

double median(std::vector<double> werte) {
  if (werte.empty()) return 0;
  // An even count gives the upper middle value: {1, 2, 3, 4} yields 3. The vector is taken by
  // value because nth_element reorders it.
  const auto mitte = werte.begin() + static_cast<std::ptrdiff_t>(werte.size() / 2);
  std::nth_element(werte.begin(), mitte, werte.end());
  return *mitte;
}

std::string pegelAbweichungen(const std::vector<std::int16_t>& s, std::size_t von, std::size_t bis,
                              const std::vector<double>& frequenzen, double rate, std::size_t frame,
                              double grenzeDb, std::size_t beurteilt) {
  const auto pegel = pegelJeFenster(s, von, bis, frequenzen, rate, frame);
  std::ostringstream aus;
  // Only the first beurteilt frequencies are reported, though every frequency takes part in each
  // fit.
  for (std::size_t t = 0; t < std::min(beurteilt, pegel.size()); ++t) {
    const double mitte = median(pegel[t]);
    std::size_t anzahl = 0, schlimmster = 0;
    double schlimmsteDb = 0;
    for (std::size_t k = 0; k < pegel[t].size(); ++k) {
      const double abweichung = dezibel(pegel[t][k] / mitte);
      if (std::abs(abweichung) <= grenzeDb) continue;
      ++anzahl;
      if (std::abs(abweichung) > std::abs(schlimmsteDb)) {
        schlimmsteDb = abweichung;
        schlimmster = k;
      }
    }
    if (anzahl == 0) continue;
    aus << zahl(frequenzen[t], 0) << " Hz (median " << zahl(dezibel(mitte), 1) << " dBFS): " << anzahl << " of "
        << pegel[t].size() << " frames more than " << zahl(grenzeDb, 1) << " dB off, worst "
        << zahl(schlimmsteDb, 1) << " dB at "
        << zahl(static_cast<double>(von + schlimmster * frame) / rate, 2) << " s\n";
  }
  return aus.str();
}

Phasensprung groessterPhasensprung(const std::vector<std::int16_t>& s, std::size_t von, std::size_t bis,
                                   const std::vector<double>& frequenzen, double rate, std::size_t fenster,
                                   std::size_t beurteilt) {
  Phasensprung aus;
  bis = std::min(bis, s.size());
  std::vector<std::vector<TonWert>> werte;  // [window][tone]
  for (std::size_t f = von; fenster > 0 && f + fenster <= bis; f += fenster)
    werte.push_back(toeneMessen(s, f, f + fenster, frequenzen, rate));
  for (std::size_t t = 0; t < std::min(beurteilt, frequenzen.size()); ++t) {
    std::vector<double> pegel;
    for (const auto& w : werte) pegel.push_back(w[t].pegel);
    const double schwelle = median(pegel) / 2;
    const double omega = 2 * std::numbers::pi * frequenzen[t] / rate;
    for (std::size_t k = 0; k < werte.size(); ++k) {
      if (werte[k][t].pegel < schwelle) continue;
      // The comparison skips at least one window, and further ones while the tone stays below half
      // its median level, so a gap is measured across.
      std::size_t j = k + 2;
      while (j < werte.size() && werte[j][t].pegel < schwelle) ++j;
      // If no strong window follows k, none follows any later k either, so the search for this
      // tone ends.
      if (j >= werte.size()) break;
      // Dividing by the radians per sample gives samples: at 1 kHz and 48 kHz, 0.6545 rad is 5
      // samples. The wrap limits a step to half a period, 24 samples there.
      const double sprung = std::abs(umbrechen(werte[j][t].phase - werte[k][t].phase)) / omega;
      if (sprung > aus.samples) {
        aus.samples = sprung;
        aus.frequenz = frequenzen[t];
        // The time reported is the start of window k + 1, the first window after k.
        aus.sekunde = static_cast<double>(von + (k + 1) * fenster) / rate;
      }
    }
  }
  return aus;
}

}  // namespace zavren::test
