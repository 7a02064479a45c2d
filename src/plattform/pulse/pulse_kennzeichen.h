// What the sound server tells about who is behind a client or a stream: the
// few properties that decide a process object's pid and desktop application
// id, read once from the server's property list into plain values.
//
// The rules (as PulseAudio and pipewire-pulse behave; docs/linux.md):
// - a stream's owner is the process named by the stream's
//   `application.process.id`, else by its client's;
// - `pipewire.sec.pid` (taken by PipeWire from the socket) counts only for
//   native PipeWire clients: for clients that come through pipewire-pulse it
//   names pipewire-pulse itself, so it never wins over
//   `application.process.id` and is ignored for those clients;
// - a sandboxed client reports the pid of its own namespace (often 1), so
//   its portal app id (pipewire-pulse only) is part of the key: two
//   sandboxes never share a process object.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

struct pa_proplist;

namespace zavren::pulse {

struct Kennzeichen {
  std::optional<pid_t> prozessID;          // application.process.id (the host pid once resolved)
  std::optional<std::string> programm;     // application.process.binary
  std::optional<pid_t> sicherePID;         // pipewire.sec.pid
  bool ueberPipewirePulse = false;         // client.api = "pipewire-pulse"
  std::optional<std::string> portalAppID;  // pipewire.access.portal.app_id
  std::optional<std::string> anwendungsID; // application.id
};

// The owner of a client or a stream as a process-object key.
struct ProzessSchluessel {
  pid_t pid = 0;
  std::string portalAppID;  // empty unless the server named a sandbox's app
  auto operator<=>(const ProzessSchluessel&) const = default;
};

// Reads the properties above; a pid that is no positive decimal number is
// absent. A pid claimed from inside a pid namespace of its own is turned
// into the host's pid (plattform/linux/host_pid.h) when the process table tells.
Kennzeichen kennzeichenAus(const pa_proplist* eigenschaften);

// The owner of a client by its own properties.
std::optional<ProzessSchluessel> schluesselVonClient(const Kennzeichen& client);
// The owner of a stream: the stream's own pid, else its client's owner.
std::optional<ProzessSchluessel> schluesselVonStrom(const Kennzeichen& strom, const Kennzeichen* client);

}  // namespace zavren::pulse
