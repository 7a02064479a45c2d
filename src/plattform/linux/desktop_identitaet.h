// Process identity on a Linux desktop: the process table from /proc, and the
// applications a user knows, defined from the desktop's own notions.
//
// A process has a running application exactly when it leads
// - a Flatpak instance: its /proc/<pid>/root/.flatpak-info is a regular file
//   (a key file whose [Application] name= is the app id; [Instance]
//   instance-id= tells instances of one app apart, absent it the app id
//   does), and its parent is not in the same instance. Flatpak's sandbox
//   starts the app under an init process of its own ("bwrap", pid 1 of the
//   sandbox's pid namespace); that init does not lead, the child it started
//   does. So a test fakes an instance with a process whose root directory
//   holds a regular file /.flatpak-info with at least "[Application]" and
//   "name=<app id>" (e.g. through unshare and chroot or pivot_root), started
//   by a process outside it; a pid namespace of its own plays no part here;
// - or a systemd app unit: its cgroup (/proc/<pid>/cgroup) names an app
//   scope or service (see desktop_app_einheit.h) and its parent is not in
//   that unit;
// and when the desktop entry of that app id exists and is not hidden. Its
// bundle identifier is the desktop id (without ".desktop"), its name the
// entry's Name in the user's language, its activation policy regular.
// Everything else has no running application.
//
// Nothing is kept between calls: a pid may be reused at any time, and the
// lookups read only the few files of the pid asked for (and of its parent).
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
  // Every process that leads an instance or unit of this desktop id, by pid;
  // none when the id has no visible entry.
  std::vector<LaufendeApp> runningApplicationsWithBundleIdentifier(const std::string& bundle) override;
  std::optional<pid_t> proc_pidinfo_ppid(pid_t pid) override;
  std::optional<std::string> proc_pidpath(pid_t pid) override;
  std::optional<std::string> proc_name(pid_t pid) override;
  // Linux has no responsibility function: always empty.
  VerantwortlicherProzessFn responsibility_get_pid_responsible_for_pid() override;

  // The desktop application id of a process: from the Flatpak instance it runs in, else from
  // the systemd app scope/service its cgroup names; none for anything else. Of a unit's id
  // readings, the first with a desktop entry wins, else the most likely one.
  std::optional<std::string> appIdVon(pid_t pid);

 private:
  std::optional<LaufendeApp> sichtbareApp(pid_t pid, const std::string& appId) const;
  std::optional<std::string> einheitId(const std::vector<std::string>& kandidaten) const;

  DesktopWurzel wurzel_;
  std::vector<std::string> sprachSchluessel_;
};

// This machine's desktop identity (one per process, never destroyed).
std::shared_ptr<DesktopIdentitaet> desktopIdentitaet();

}  // namespace zavren::pulse
