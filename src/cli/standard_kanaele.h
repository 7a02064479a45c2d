// Guarding the three standard descriptors at start.
#pragma once

namespace zavren {

// Puts /dev/null, opened read-only, on each of descriptors 0, 1 and 2 that
// the host left closed. Otherwise the first descriptor the tool opens later
// (a pipe, a timer, a device) would take that number, and JSON lines meant
// for standard output would land in it. Read-only keeps the outward
// behaviour of a closed descriptor: every write there still fails.
void standardKanaeleSichern();

}  // namespace zavren
