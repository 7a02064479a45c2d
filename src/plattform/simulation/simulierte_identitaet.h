// Process identity from a scenario's process table: parent, path, name,
// responsible pid and running application per pid. The tool's own pid
// answers from the real system (/proc) unless the table names it; then the
// fields given there win and the others still come from /proc.
//
// The table changes over time with the timeline's "prozess_startet" and
// "prozess_endet" events (an app that launches, quits, or whose pid another
// app takes over), read against the clock the constructor is given.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "coreaudio/prozess_identitaet.h"
#include "plattform/simulation/szenario.h"

namespace zavren::simulation {

class SimulierteIdentitaet final : public ProzessIdentitaet {
 public:
  // `uhr` gives scenario time in milliseconds; without one the table stays
  // as it is at time 0.
  explicit SimulierteIdentitaet(const Szenario& szenario, std::function<std::int64_t()> uhr = {});

  std::optional<LaufendeApp> runningApplicationWithProcessIdentifier(pid_t pid) override;
  std::vector<LaufendeApp> runningApplicationsWithBundleIdentifier(const std::string& bundle) override;
  std::optional<pid_t> proc_pidinfo_ppid(pid_t pid) override;
  std::optional<std::string> proc_pidpath(pid_t pid) override;
  std::optional<std::string> proc_name(pid_t pid) override;
  VerantwortlicherProzessFn responsibility_get_pid_responsible_for_pid() override;

  // The table as it stands at scenario time `ms`, shared with the
  // responsibility function, which may outlive this object.
  class Tabelle;

 private:
  std::optional<TabellenProzess> eintrag(pid_t pid) const;

  std::shared_ptr<Tabelle> tabelle_;
  const bool verantwortungVorhanden_;
  const pid_t eigenePID_;
};

}  // namespace zavren::simulation
