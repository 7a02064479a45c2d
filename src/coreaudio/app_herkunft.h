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

// Never fails; falls back to a display name down to the decimal pid.
AppHerkunft appHerkunft(pid_t pid, const std::optional<std::string>& bundle);

// Building blocks (also used by the watcher).
std::optional<LaufendeApp> sichtbareApp(pid_t pid);
std::optional<pid_t> elternPID(pid_t pid);
std::optional<std::string> ausfuehrbarerPfad(pid_t pid);
std::optional<std::string> prozessName(pid_t pid);
std::optional<std::string> bundleOhneHelper(const std::string& bundle);

}  // namespace zavren
