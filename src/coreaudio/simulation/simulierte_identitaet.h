// Process identity from a scenario's process table: parent, path, name,
// responsible pid and running application per pid. The tool's own pid
// answers from the real system (/proc) unless the table names it; then the
// fields given there win and the others still come from /proc.
#pragma once

#include <map>
#include <memory>

#include "coreaudio/prozess_identitaet.h"
#include "coreaudio/simulation/szenario.h"

namespace zavren::simulation {

class SimulierteIdentitaet final : public ProzessIdentitaet {
 public:
  explicit SimulierteIdentitaet(const Szenario& szenario);

  std::optional<LaufendeApp> runningApplicationWithProcessIdentifier(pid_t pid) override;
  std::vector<LaufendeApp> runningApplicationsWithBundleIdentifier(const std::string& bundle) override;
  std::optional<pid_t> proc_pidinfo_ppid(pid_t pid) override;
  std::optional<std::string> proc_pidpath(pid_t pid) override;
  std::optional<std::string> proc_name(pid_t pid) override;
  VerantwortlicherProzessFn responsibility_get_pid_responsible_for_pid() override;

 private:
  const TabellenProzess* eintrag(pid_t pid) const;

  // Immutable after construction, so every thread may read it.
  const std::vector<TabellenProzess> tabelle_;
  std::map<pid_t, std::size_t> index_;
  const bool verantwortungVorhanden_;
  const pid_t eigenePID_;
};

}  // namespace zavren::simulation
