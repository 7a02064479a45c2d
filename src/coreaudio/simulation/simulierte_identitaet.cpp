/*
 * Answers process-identity queries from a scenario's process table through a pid index built once.
 * Each query finds the pid's entry. The tool's own pid falls back to /proc for each field its
 * entry lacks. Entries that carry an app become LaufendeApp values.
 */
#include "coreaudio/simulation/simulierte_identitaet.h"

#include <unistd.h>

#include "coreaudio/proc_identitaet.h"

namespace zavren::simulation {

namespace {

LaufendeApp alsApp(const TabellenProzess& t) {
  LaufendeApp app;
  app.processIdentifier = t.pid;
  app.bundleIdentifier = t.app->bundle;
  app.localizedName = t.app->name;
  app.activationPolicy = t.app->richtlinie;
  return app;
}

}  // namespace

SimulierteIdentitaet::SimulierteIdentitaet(const Szenario& szenario)
    : tabelle_(szenario.prozesstabelle),
      verantwortungVorhanden_(szenario.verantwortungVorhanden),
      eigenePID_(::getpid()) {
  for (std::size_t i = 0; i < tabelle_.size(); ++i) index_.emplace(tabelle_[i].pid, i);  // the first entry wins
}

const TabellenProzess* SimulierteIdentitaet::eintrag(pid_t pid) const {
  auto it = index_.find(pid);
  return it == index_.end() ? nullptr : &tabelle_[it->second];
}

std::optional<LaufendeApp> SimulierteIdentitaet::runningApplicationWithProcessIdentifier(pid_t pid) {
  const TabellenProzess* t = eintrag(pid);
  // A pid that is not in the table, or whose entry has no app, is not a running application.
  if (t == nullptr || !t->app) return std::nullopt;
  return alsApp(*t);
}

std::vector<LaufendeApp> SimulierteIdentitaet::runningApplicationsWithBundleIdentifier(const std::string& bundle) {
  std::vector<LaufendeApp> apps;
  for (const auto& t : tabelle_)
    if (t.app && t.app->bundle == bundle) apps.push_back(alsApp(t));
  return apps;
}

std::optional<pid_t> SimulierteIdentitaet::proc_pidinfo_ppid(pid_t pid) {
  const TabellenProzess* t = eintrag(pid);
  if (pid == eigenePID_ && (t == nullptr || !t->eltern)) return procElternPID(pid);
  if (t == nullptr) return std::nullopt;
  // A listed process whose entry names no parent reports pid 1 as its parent.
  return t->eltern.value_or(1);
}

std::optional<std::string> SimulierteIdentitaet::proc_pidpath(pid_t pid) {
  const TabellenProzess* t = eintrag(pid);
  if (pid == eigenePID_ && (t == nullptr || !t->pfad)) return procPfad(pid);
  if (t == nullptr) return std::nullopt;
  // A listed process without a path yields none.
  return t->pfad;
}

std::optional<std::string> SimulierteIdentitaet::proc_name(pid_t pid) {
  const TabellenProzess* t = eintrag(pid);
  if (pid == eigenePID_ && (t == nullptr || !t->name)) return procName(pid);
  if (t == nullptr) return std::nullopt;
  if (t->name) return t->name;
  // Without a name, the last part of the path is used: "/usr/bin/foo" gives "foo", while a path
  // ending in "/" gives none.
  if (t->pfad) {
    const auto schraegstrich = t->pfad->rfind('/');
    std::string letzter = schraegstrich == std::string::npos ? *t->pfad : t->pfad->substr(schraegstrich + 1);
    if (!letzter.empty()) return letzter;
  }
  return std::nullopt;
}

VerantwortlicherProzessFn SimulierteIdentitaet::responsibility_get_pid_responsible_for_pid() {
  // When the scenario has no responsibility support, callers get an empty function.
  if (!verantwortungVorhanden_) return {};
  // The function carries its own copy of the answers, so it stays valid
  // wherever it is kept.
  auto tabelle = std::make_shared<std::map<pid_t, pid_t>>();
  for (const auto& t : tabelle_)
    if (!tabelle->count(t.pid)) tabelle->emplace(t.pid, t.verantwortlich.value_or(t.pid));
  const pid_t eigene = eigenePID_;
  // Listed pids answer from the copy; the tool's own pid, when it is not listed, is responsible
  // for itself.
  return [tabelle, eigene](pid_t pid) -> pid_t {
    auto it = tabelle->find(pid);
    if (it != tabelle->end()) return it->second;
    return pid == eigene ? pid : -1;  // an unknown pid has no responsible process
  };
}

}  // namespace zavren::simulation
