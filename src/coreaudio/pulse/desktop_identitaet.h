// Process identity on a Linux desktop: the process table from /proc, and the
// applications a user knows, defined from the desktop's own notions.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coreaudio/prozess_identitaet.h"

namespace zavren::pulse {

// Where the desktop's facts are read; tests point it at fixtures.
struct DesktopWurzel {
  std::string proc = "/proc";                   // the process table
  std::vector<std::string> datenVerzeichnisse;  // XDG data dirs in priority order; empty: from
                                                // XDG_DATA_HOME (default ~/.local/share) and
                                                // XDG_DATA_DIRS (default /usr/local/share:/usr/share)
  std::string sprache;                          // empty: from LC_ALL, LC_MESSAGES, LANG
};

class DesktopIdentitaet final : public ProzessIdentitaet {
 public:
  explicit DesktopIdentitaet(DesktopWurzel wurzel = {});

  std::optional<LaufendeApp> runningApplicationWithProcessIdentifier(pid_t pid) override;
  std::vector<LaufendeApp> runningApplicationsWithBundleIdentifier(const std::string& bundle) override;
  std::optional<pid_t> proc_pidinfo_ppid(pid_t pid) override;
  std::optional<std::string> proc_pidpath(pid_t pid) override;
  std::optional<std::string> proc_name(pid_t pid) override;
  VerantwortlicherProzessFn responsibility_get_pid_responsible_for_pid() override;

  // The desktop application id of a process: from the Flatpak instance it runs in, else from
  // the systemd app scope/service its cgroup names; none for anything else.
  std::optional<std::string> appIdVon(pid_t pid);

 private:
  DesktopWurzel wurzel_;
};

// This machine's desktop identity (one per process, never destroyed).
std::shared_ptr<DesktopIdentitaet> desktopIdentitaet();

}  // namespace zavren::pulse
