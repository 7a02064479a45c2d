// Process identity on Linux, from /proc: the parent pid (/proc/<pid>/stat),
// the executable path (/proc/<pid>/exe) and the short name
// (/proc/<pid>/comm). Linux has no running-application service, so no pid
// has an application; the responsibility function is looked up by name once
// and is simply not found there.
#pragma once

#include <memory>
#include <string>

#include "coreaudio/prozess_identitaet.h"

namespace zavren {

class ProcIdentitaet final : public ProzessIdentitaet {
 public:
  std::optional<LaufendeApp> runningApplicationWithProcessIdentifier(pid_t pid) override;
  std::vector<LaufendeApp> runningApplicationsWithBundleIdentifier(const std::string& bundle) override;
  std::optional<pid_t> proc_pidinfo_ppid(pid_t pid) override;
  std::optional<std::string> proc_pidpath(pid_t pid) override;
  std::optional<std::string> proc_name(pid_t pid) override;
  VerantwortlicherProzessFn responsibility_get_pid_responsible_for_pid() override;
};

// The identity of this machine's processes (one per process, never destroyed).
std::shared_ptr<ProzessIdentitaet> procIdentitaet();

// Where the process table is mounted; other backends and tests name another.
inline constexpr const char* kProcWurzel = "/proc";

// The single lookups, also used where only one is needed, in the process
// table mounted at `proc`.
std::optional<pid_t> procElternPID(pid_t pid, const std::string& proc = kProcWurzel);
std::optional<std::string> procPfad(pid_t pid, const std::string& proc = kProcWurzel);
std::optional<std::string> procName(pid_t pid, const std::string& proc = kProcWurzel);
// The contents of <proc>/<pid>/<eintrag> (a small regular file), e.g. "cgroup".
std::optional<std::string> procEintrag(pid_t pid, const std::string& eintrag, const std::string& proc = kProcWurzel);

}  // namespace zavren
