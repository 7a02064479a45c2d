// Resolves a process to the application a user would recognise: the process
// itself, the process the system holds responsible for it, its ancestors (at
// most 12), or the application of its bundle identifier cut before ".helper".
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

#include "coreaudio/prozess_identitaet.h"

namespace zavren {

struct AppHerkunft {
  std::optional<pid_t> appPID;
  std::optional<std::string> appBundle;
  std::string name;

  bool operator==(const AppHerkunft&) const = default;
};

// Never fails; falls back to a display name down to the decimal pid. Asks
// `identitaet`, the platform's process identity the caller passes.
AppHerkunft appHerkunft(ProzessIdentitaet& identitaet, pid_t pid, const std::optional<std::string>& bundle);

// Building blocks (also used by the watcher).
std::optional<LaufendeApp> sichtbareApp(ProzessIdentitaet& identitaet, pid_t pid);
std::optional<pid_t> elternPID(ProzessIdentitaet& identitaet, pid_t pid);
std::optional<std::string> ausfuehrbarerPfad(ProzessIdentitaet& identitaet, pid_t pid);
std::optional<std::string> prozessName(ProzessIdentitaet& identitaet, pid_t pid);
std::optional<std::string> bundleOhneHelper(const std::string& bundle);

}  // namespace zavren
