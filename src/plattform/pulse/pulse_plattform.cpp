/*
 * Builds the sound-server platform, or for tests just its audio connection; in both, the
 * connection maps a process id to an app id through the desktop identity.
 */
#include "plattform/pulse/pulse_plattform.h"

#include "plattform/linux/desktop_identitaet.h"
#include "plattform/pulse/pulse_hal.h"
#include "coreaudio/tcc_framework.h"

namespace zavren::pulse {

std::optional<Plattform> pulsePlattform(std::chrono::milliseconds frist) {
  std::shared_ptr<DesktopIdentitaet> identitaet = desktopIdentitaet();
  // The lambda holds its own copy of the shared pointer, so the identity stays alive as long as
  // the connection keeps the callback.
  auto hal = PulseHAL::verbinden(frist, [identitaet](pid_t pid) { return identitaet->appIdVon(pid); });
  if (!hal) return std::nullopt;
  Plattform p;
  p.hal = std::move(hal);
  p.identitaet = std::move(identitaet);
  p.tcc = tccFramework();
  return p;
}

}  // namespace zavren::pulse

namespace zavren::pulse {

std::shared_ptr<AudioHAL> halFuer(const std::map<std::string, std::string>& umgebung,
                                  std::chrono::milliseconds frist) {
  std::string server;
  // PULSE_SERVER wins over XDG_RUNTIME_DIR; a runtime dir of /run/user/1000 gives
  // "unix:/run/user/1000/pulse/native".
  if (auto s = umgebung.find("PULSE_SERVER"); s != umgebung.end()) {
    server = s->second;
  } else if (auto r = umgebung.find("XDG_RUNTIME_DIR"); r != umgebung.end()) {
    server = "unix:" + r->second + "/pulse/native";
  }
  // Neither variable set, or PULSE_SERVER empty: null without any connection attempt.
  if (server.empty()) return nullptr;
  std::shared_ptr<DesktopIdentitaet> identitaet = desktopIdentitaet();
  return PulseHAL::verbinden(
      frist, [identitaet](pid_t pid) { return identitaet->appIdVon(pid); }, std::move(server));
}

}  // namespace zavren::pulse
