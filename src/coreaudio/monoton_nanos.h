// The clock under every backend's host time: CLOCK_MONOTONIC in
// nanoseconds. It never jumps with the wall clock, so intervals measured on
// it stay true across a time change; a backend may count its host time in
// other units over it.
#pragma once

#include <cstdint>

namespace zavren {

std::uint64_t monotonNanos();

}  // namespace zavren
