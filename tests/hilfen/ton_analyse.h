// Measuring known steady tones in a recording: the level and the phase of
// each of a set of sine frequencies, fitted together by least squares over a
// window. A Goertzel filter per frequency lets every other tone of the mix
// leak into it by a little that changes from window to window (a few tenths of
// a dB with eight tones in 100 ms); a joint fit of all the known frequencies
// has no such cross-talk, so a dip of a few tenths of a dB is the recording's.
//
// Phases are taken against sample 0 of the recording, not of the window: a
// tone that plays on without a break has the same phase in every window, and
// a gap or a repeat of n samples turns it by n samples' worth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zavren::test {

struct TonWert {
  double pegel = 0;  // amplitude, full scale = 1
  double phase = 0;  // radians, against sample 0 of the recording
};

// The tones at these frequencies in [von, bis) of the recording; one value per
// frequency, in their order. All zero when the window is too short for a fit.
std::vector<TonWert> toeneMessen(const std::vector<std::int16_t>& s, std::size_t von, std::size_t bis,
                                 const std::vector<double>& frequenzen, double rate);

// Levels in consecutive windows of `fenster` samples from `von` on, as many
// whole windows as fit before `bis`: result[tone][window].
std::vector<std::vector<double>> pegelJeFenster(const std::vector<std::int16_t>& s, std::size_t von,
                                                std::size_t bis, const std::vector<double>& frequenzen,
                                                double rate, std::size_t fenster);

double median(std::vector<double> werte);

// Frames of `frame` samples in [von, bis) in which a tone's level is more
// than `grenzeDb` away from its median over those frames. Empty when there is
// none; otherwise one line per such tone with the median, how many frames
// stray and the worst of them (time in seconds from sample 0). Only the first
// `beurteilt` frequencies are judged; the others are fitted alongside, so a
// tone that comes and goes does not disturb the measure of the steady ones.
std::string pegelAbweichungen(const std::vector<std::int16_t>& s, std::size_t von, std::size_t bis,
                              const std::vector<double>& frequenzen, double rate, std::size_t frame,
                              double grenzeDb, std::size_t beurteilt = std::numeric_limits<std::size_t>::max());

struct Phasensprung {
  double samples = 0;  // size of the largest step, in samples at `rate`
  double frequenz = 0;
  double sekunde = 0;  // where it was found, from sample 0
};

// The largest phase step of any of the tones in [von, bis), measured between
// windows of `fenster` samples two windows apart (a step inside one window
// then lies wholly between the two), and across windows in which the tone is
// below half its median level (a gap). A step is only known modulo the
// tone's period: tones whose periods share no small multiple show any gap.
// Only the first `beurteilt` frequencies are judged, as above.
Phasensprung groessterPhasensprung(const std::vector<std::int16_t>& s, std::size_t von, std::size_t bis,
                                   const std::vector<double>& frequenzen, double rate, std::size_t fenster,
                                   std::size_t beurteilt = std::numeric_limits<std::size_t>::max());

}  // namespace zavren::test
