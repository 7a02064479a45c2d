// Where a new recording's first samples lie in what the mix has played
// already. Two recordings of one sink hold the same samples at different
// positions of their own (each starts where the server attached it, and
// their chunks arrive at different moments), so a recording that takes
// over from another is placed by its content: the start of highest
// normalised correlation of its first samples within the recent output.
// Other sounds in the output (a stream the new recording leaves out) lower
// the peak but do not move it.
//
// No allocation, no lock: it runs on the input procedure's thread.
#pragma once

#include <cstddef>
#include <optional>

namespace zavren::pulse {

// `verlauf`: the last `n` output frames (channel sums), oldest first;
// `probe`: `m` frames of the new recording (channel sums). Searches the
// starts `von` to `n - m`; the start where the correlation peaks highest
// (of peaks within a few percent of the highest, the latest: a steady tone
// peaks at every period), or none when the probe is silent or no start
// correlates by at least `mindestKorrelation` (0..1).
std::optional<std::size_t> stelleFinden(const float* verlauf, std::size_t n, const float* probe, std::size_t m,
                                        std::size_t von, double mindestKorrelation);

}  // namespace zavren::pulse
