/*
 * Reads CLOCK_MONOTONIC and folds its seconds and nanoseconds into one unsigned nanosecond count.
 */
#include "coreaudio/monoton_nanos.h"

#include <time.h>

namespace zavren {

std::uint64_t monotonNanos() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

}  // namespace zavren
