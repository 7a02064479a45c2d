/*
 * Builds a Plattform on the sound server by connecting the HAL within `frist`; if the connection
 * fails it returns none, and the identity it made is dropped.
 */
#include "coreaudio/pulse/pulse_plattform.h"

#include "coreaudio/pulse/desktop_identitaet.h"
#include "coreaudio/pulse/pulse_hal.h"
#include "coreaudio/tcc_framework.h"

namespace zavren::pulse {

std::optional<Plattform> pulsePlattform(std::chrono::milliseconds frist) {
  std::shared_ptr<DesktopIdentitaet> identitaet = desktopIdentitaet();
  // The lambda holds its own shared_ptr to the identity, so the identity stays alive as long as
  // the HAL keeps the lookup.
  auto hal = PulseHAL::verbinden(frist, [identitaet](pid_t pid) { return identitaet->appIdVon(pid); });
  if (!hal) return std::nullopt;
  Plattform p;
  p.hal = std::move(hal);
  p.identitaet = std::move(identitaet);
  p.tcc = tccFramework();
  return p;
}

}  // namespace zavren::pulse
