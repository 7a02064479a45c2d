// The seam behind app-origin resolution: the running-application service and
// the process-table lookups, with what the resolution passes and relies on.
// Backends answer from their own system (a scenario, /proc, ...).
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zavren {

// A running application as the application service reports it.
struct LaufendeApp {
  pid_t processIdentifier = 0;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> localizedName;
  int activationPolicy = 0;  // 0 regular, 1 accessory, 2 prohibited
};

inline constexpr int NSApplicationActivationPolicyProhibited = 2;

// responsibility_get_pid_responsible_for_pid: takes a pid, gives a pid.
// Empty when the system lacks the function.
using VerantwortlicherProzessFn = std::function<pid_t(pid_t)>;

class ProzessIdentitaet {
 public:
  virtual ~ProzessIdentitaet() = default;

  // The running application of exactly this pid (visible or not), or none.
  virtual std::optional<LaufendeApp> runningApplicationWithProcessIdentifier(pid_t pid) = 0;
  // All running applications with this bundle identifier, possibly none.
  virtual std::vector<LaufendeApp> runningApplicationsWithBundleIdentifier(const std::string& bundle) = 0;
  // Parent pid, when the process table has the pid.
  virtual std::optional<pid_t> proc_pidinfo_ppid(pid_t pid) = 0;
  virtual std::optional<std::string> proc_pidpath(pid_t pid) = 0;
  virtual std::optional<std::string> proc_name(pid_t pid) = 0;
  // The responsibility function looked up by name, empty when missing.
  virtual VerantwortlicherProzessFn responsibility_get_pid_responsible_for_pid() = 0;

  // The responsibility function, looked up on first use and then kept: once
  // per identity, however many threads ask first.
  const VerantwortlicherProzessFn& verantwortlicherProzess() {
    std::call_once(verantwortlichGesucht_, [this] { verantwortlich_ = responsibility_get_pid_responsible_for_pid(); });
    return verantwortlich_;
  }

 private:
  std::once_flag verantwortlichGesucht_;
  VerantwortlicherProzessFn verantwortlich_;
};

}  // namespace zavren
