// The simulated host clock: the real monotonic clock (monoton_nanos.h), in
// ticks of 24 MHz rather than nanoseconds (one tick is 41 2/3 ns). A caller
// that uses a host time without AudioConvertHostTimeToNanos is off by a
// factor of about 42 and shows at once.
#pragma once

#include <cstdint>

#include "coreaudio/monoton_nanos.h"

namespace zavren::simulation {

// ns × 3 / 125 and back, exact in integer arithmetic without overflow.
constexpr std::uint64_t nanosZuTicks(std::uint64_t ns) { return ns / 125 * 3 + ns % 125 * 3 / 125; }
constexpr std::uint64_t ticksZuNanos(std::uint64_t ticks) { return ticks / 3 * 125 + ticks % 3 * 125 / 3; }

}  // namespace zavren::simulation
