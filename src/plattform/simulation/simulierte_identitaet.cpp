/*
 * Answers process identity queries from a process table that changes with scenario time. `Tabelle`
 * holds the entries and the sorted start and end events, and each query first applies, under its
 * mutex, the events due by the clock. `SimulierteIdentitaet` turns entries into running apps and
 * into parent, path and name answers, falling back to /proc for the tool's own pid. It also hands
 * out a responsibility function that keeps the table alive through a shared pointer.
 */
#include "plattform/simulation/simulierte_identitaet.h"

#include <unistd.h>

#include <algorithm>

#include "plattform/linux/proc_identitaet.h"

namespace zavren::simulation {

namespace {

// Callers pass only entries that carry an app, since `t.app` is dereferenced unchecked.
LaufendeApp alsApp(const TabellenProzess& t) {
  LaufendeApp app;
  app.processIdentifier = t.pid;
  app.bundleIdentifier = t.app->bundle;
  app.localizedName = t.app->name;
  app.activationPolicy = t.app->richtlinie;
  return app;
}

}  // namespace

// The entries in table order; a started process replaces the entry of its
// pid in place (so "first in table order" stays meaningful) or joins the
// end. Time only moves forward, so due events are applied once, in order.
class SimulierteIdentitaet::Tabelle {
 public:
  Tabelle(const Szenario& szenario, std::function<std::int64_t()> uhr) : uhr_(std::move(uhr)) {
    for (const auto& t : szenario.prozesstabelle)
      if (!suche(t.pid)) eintraege_.push_back(t);  // the first entry of a pid wins
    for (const auto& e : szenario.zeitplan)
      if (e.art == Ereignis::Art::prozessStartet || e.art == Ereignis::Art::prozessEndet) ereignisse_.push_back(e);
    // The sort is stable, so events of the same ms keep their timeline order, which decides the
    // outcome when one pid ends and starts at the same time.
    std::stable_sort(ereignisse_.begin(), ereignisse_.end(),
                     [](const Ereignis& a, const Ereignis& b) { return a.ms < b.ms; });
  }

  // Returns a copy, so callers iterate without the lock while later events change the table.
  std::vector<TabellenProzess> stand() {
    std::lock_guard sperre(mutex_);
    nachholen();
    return eintraege_;
  }

  std::optional<TabellenProzess> eintrag(pid_t pid) {
    std::lock_guard sperre(mutex_);
    nachholen();
    const TabellenProzess* t = suche(pid);
    if (t == nullptr) return std::nullopt;
    return *t;
  }

 private:
  TabellenProzess* suche(pid_t pid) {
    auto it = std::find_if(eintraege_.begin(), eintraege_.end(), [pid](const auto& t) { return t.pid == pid; });
    return it == eintraege_.end() ? nullptr : &*it;
  }

  void nachholen() {
    const std::int64_t jetzt = uhr_ ? uhr_() : 0;
    // `naechstes_` only moves forward, so each event is applied once. Example: with events at 100
    // and 200 and the clock at 150, only the first is applied; a call at 250 then applies the
    // second.
    while (naechstes_ < ereignisse_.size() && ereignisse_[naechstes_].ms <= jetzt) {
      const Ereignis& e = ereignisse_[naechstes_++];
      // A start event without an entry is consumed without changing the table.
      if (e.art == Ereignis::Art::prozessStartet && e.eintrag) {
        if (TabellenProzess* alt = suche(e.eintrag->pid)) {
          *alt = *e.eintrag;
        } else {
          eintraege_.push_back(*e.eintrag);
        }
      } else if (e.art == Ereignis::Art::prozessEndet) {
        // At most one entry per pid exists, because construction keeps the first of each pid and
        // starts replace in place.
        std::erase_if(eintraege_, [pid = e.pid](const auto& t) { return t.pid == pid; });
      }
    }
  }

  const std::function<std::int64_t()> uhr_;
  std::mutex mutex_;
  std::vector<TabellenProzess> eintraege_;
  std::vector<Ereignis> ereignisse_;
  std::size_t naechstes_ = 0;
};

SimulierteIdentitaet::SimulierteIdentitaet(const Szenario& szenario, std::function<std::int64_t()> uhr)
    : tabelle_(std::make_shared<Tabelle>(szenario, std::move(uhr))),
      verantwortungVorhanden_(szenario.verantwortungVorhanden),
      eigenePID_(::getpid()) {}

std::optional<TabellenProzess> SimulierteIdentitaet::eintrag(pid_t pid) const { return tabelle_->eintrag(pid); }

std::optional<LaufendeApp> SimulierteIdentitaet::runningApplicationWithProcessIdentifier(pid_t pid) {
  const auto t = eintrag(pid);
  if (!t || !t->app) return std::nullopt;
  return alsApp(*t);
}

std::vector<LaufendeApp> SimulierteIdentitaet::runningApplicationsWithBundleIdentifier(const std::string& bundle) {
  std::vector<LaufendeApp> apps;
  for (const auto& t : tabelle_->stand())
    if (t.app && t.app->bundle == bundle) apps.push_back(alsApp(t));
  return apps;
}

std::optional<pid_t> SimulierteIdentitaet::proc_pidinfo_ppid(pid_t pid) {
  const auto t = eintrag(pid);
  // For the own pid, an entry without a parent still defers to /proc. For any other listed pid
  // without a parent the answer is 1.
  if (pid == eigenePID_ && (!t || !t->eltern)) return procElternPID(pid);
  if (!t) return std::nullopt;
  return t->eltern.value_or(1);
}

std::optional<std::string> SimulierteIdentitaet::proc_pidpath(pid_t pid) {
  const auto t = eintrag(pid);
  if (pid == eigenePID_ && (!t || !t->pfad)) return procPfad(pid);
  if (!t) return std::nullopt;
  return t->pfad;
}

std::optional<std::string> SimulierteIdentitaet::proc_name(pid_t pid) {
  const auto t = eintrag(pid);
  if (pid == eigenePID_ && (!t || !t->name)) return procName(pid);
  if (!t) return std::nullopt;
  if (t->name) return t->name;
  // Without a name, the last path component serves: "/usr/bin/x" gives "x", while a path ending in
  // '/' gives no name.
  if (t->pfad) {
    const auto schraegstrich = t->pfad->rfind('/');
    std::string letzter = schraegstrich == std::string::npos ? *t->pfad : t->pfad->substr(schraegstrich + 1);
    if (!letzter.empty()) return letzter;
  }
  return std::nullopt;
}

VerantwortlicherProzessFn SimulierteIdentitaet::responsibility_get_pid_responsible_for_pid() {
  // Without responsibility in the scenario, an empty function is returned.
  if (!verantwortungVorhanden_) return {};
  // The function shares the table, so it answers for the table of the
  // moment it is called, wherever it is kept.
  const pid_t eigene = eigenePID_;
  return [tabelle = tabelle_, eigene](pid_t pid) -> pid_t {
    // A listed pid without a responsible process is responsible for itself.
    if (const auto t = tabelle->eintrag(pid)) return t->verantwortlich.value_or(t->pid);
    return pid == eigene ? pid : -1;  // an unknown pid has no responsible process
  };
}

}  // namespace zavren::simulation
