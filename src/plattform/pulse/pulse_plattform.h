// A whole platform on the Linux sound server: this backend's audio seam,
// the desktop's process identity, and the consent path every platform has.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "coreaudio/plattform.h"

namespace zavren::pulse {

// The platform when a sound server answers within `frist` (by the usual
// client rules, never starting one); none otherwise, with nothing left
// running.
std::optional<Plattform> pulsePlattform(std::chrono::milliseconds frist = std::chrono::milliseconds(1000));

}  // namespace zavren::pulse

namespace zavren::pulse {

// The audio seam on the server a client with this environment would use
// (its PULSE_SERVER, else the socket in its XDG_RUNTIME_DIR), for tests that
// start a private server; null when it does not answer within `frist`.
std::shared_ptr<AudioHAL> halFuer(const std::map<std::string, std::string>& umgebung,
                                  std::chrono::milliseconds frist = std::chrono::milliseconds(2000));

}  // namespace zavren::pulse
