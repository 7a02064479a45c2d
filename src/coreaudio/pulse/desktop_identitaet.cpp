/*
 * Answers process-identity queries for a Linux desktop. The parent pid, executable path and name
 * come from procElternPID, procPfad and procName. Application lookups, the responsibility function
 * and `appIdVon` all answer empty.
 */
#include "coreaudio/pulse/desktop_identitaet.h"

#include <utility>

#include "coreaudio/proc_identitaet.h"

namespace zavren::pulse {

DesktopIdentitaet::DesktopIdentitaet(DesktopWurzel wurzel) : wurzel_(std::move(wurzel)) {}

std::optional<LaufendeApp> DesktopIdentitaet::runningApplicationWithProcessIdentifier(pid_t) { return std::nullopt; }

std::vector<LaufendeApp> DesktopIdentitaet::runningApplicationsWithBundleIdentifier(const std::string&) {
  return {};
}

std::optional<pid_t> DesktopIdentitaet::proc_pidinfo_ppid(pid_t pid) { return procElternPID(pid); }

std::optional<std::string> DesktopIdentitaet::proc_pidpath(pid_t pid) { return procPfad(pid); }

std::optional<std::string> DesktopIdentitaet::proc_name(pid_t pid) { return procName(pid); }

VerantwortlicherProzessFn DesktopIdentitaet::responsibility_get_pid_responsible_for_pid() { return {}; }

std::optional<std::string> DesktopIdentitaet::appIdVon(pid_t) { return std::nullopt; }

// One instance is created on the first call and never deleted; every call returns a shared_ptr to
// that same instance.
std::shared_ptr<DesktopIdentitaet> desktopIdentitaet() {
  // Never destroyed: queue threads may still resolve while the process exits.
  static const auto* instanz = new std::shared_ptr<DesktopIdentitaet>(std::make_shared<DesktopIdentitaet>());
  return *instanz;
}

}  // namespace zavren::pulse
