// A whole platform on the Linux sound server: this backend's audio seam,
// the desktop's process identity, and the consent path every platform has.
#pragma once

#include <chrono>
#include <optional>

#include "coreaudio/plattform.h"

namespace zavren::pulse {

// The platform when a sound server answers within `frist` (by the usual
// client rules, never starting one); none otherwise, with nothing left
// running.
std::optional<Plattform> pulsePlattform(std::chrono::milliseconds frist = std::chrono::milliseconds(1000));

}  // namespace zavren::pulse
