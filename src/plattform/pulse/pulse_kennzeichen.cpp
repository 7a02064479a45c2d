/*
 * Reads the pid and identity properties from a server property list into a Kennzeichen, then turns
 * one into a process key. The stream's or client's own pid wins, and a namespace pid is mapped to
 * the host pid when the program's name is known. The secure pid is only a fallback, and the portal
 * app id is added to the key.
 */
#include "plattform/pulse/pulse_kennzeichen.h"

#include <pulse/proplist.h>

#include <cstring>

#include "plattform/linux/host_pid.h"

namespace zavren::pulse {

namespace {

std::optional<std::string> textVon(const pa_proplist* p, const char* schluessel) {
  const char* wert = pa_proplist_gets(p, schluessel);
  // An empty value counts as absent, so no empty app id or program name is passed on.
  if (wert == nullptr || *wert == '\0') return std::nullopt;
  return std::string(wert);
}

}  // namespace

Kennzeichen kennzeichenAus(const pa_proplist* eigenschaften) {
  Kennzeichen k;
  if (eigenschaften == nullptr) return k;
  k.prozessID = pidAusText(pa_proplist_gets(eigenschaften, PA_PROP_APPLICATION_PROCESS_ID));
  k.programm = textVon(eigenschaften, PA_PROP_APPLICATION_PROCESS_BINARY);
  // Without a program name, hostPID returns the claimed pid unchanged.
  if (k.prozessID) k.prozessID = hostPID(*k.prozessID, k.programm);
  k.sicherePID = pidAusText(pa_proplist_gets(eigenschaften, "pipewire.sec.pid"));
  const char* api = pa_proplist_gets(eigenschaften, "client.api");
  k.ueberPipewirePulse = api != nullptr && std::strcmp(api, "pipewire-pulse") == 0;
  k.portalAppID = textVon(eigenschaften, "pipewire.access.portal.app_id");
  k.anwendungsID = textVon(eigenschaften, PA_PROP_APPLICATION_ID);
  return k;
}

std::optional<ProzessSchluessel> schluesselVonClient(const Kennzeichen& client) {
  std::optional<pid_t> pid = client.prozessID;
  // A pipewire-pulse client without application.process.id thus gets no key at all, rather than
  // the server's own pid.
  if (!pid && !client.ueberPipewirePulse) pid = client.sicherePID;
  if (!pid) return std::nullopt;
  return ProzessSchluessel{*pid, client.portalAppID.value_or(std::string())};
}

std::optional<ProzessSchluessel> schluesselVonStrom(const Kennzeichen& strom, const Kennzeichen* client) {
  if (strom.prozessID) {
    // The sandbox is the client's to tell; a stream rarely repeats it.
    std::string portal = strom.portalAppID.value_or(client && client->portalAppID ? *client->portalAppID : "");
    return ProzessSchluessel{*strom.prozessID, std::move(portal)};
  }
  if (client == nullptr) return std::nullopt;
  return schluesselVonClient(*client);
}

}  // namespace zavren::pulse
