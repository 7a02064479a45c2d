#include "coreaudio/app_herkunft.h"

#include <memory>
#include <mutex>

#include "coreaudio/plattform.h"

namespace zavren {

namespace {

// Ancestors examined at most by the walk.
constexpr int kMaxVorfahren = 12;

ProzessIdentitaet* identitaet() { return plattform().identitaet.get(); }

// The responsibility function, looked up by name at most once per identity
// backend and safe against two first callers at once. Keyed by the backend's
// owner so that a replaced platform (tests) gets its own lookup.
VerantwortlicherProzessFn verantwortlicherProzess() {
  struct Zwischenspeicher {
    std::mutex mutex;
    std::weak_ptr<ProzessIdentitaet> quelle;
    bool gesucht = false;
    VerantwortlicherProzessFn funktion;
  };
  // Never destroyed: a queue thread may still resolve while the process exits.
  static auto* speicher = new Zwischenspeicher;

  const auto& aktuell = plattform().identitaet;
  if (!aktuell) return {};
  std::lock_guard sperre(speicher->mutex);
  const bool gleicheQuelle = speicher->gesucht && !speicher->quelle.expired() &&
                             !speicher->quelle.owner_before(aktuell) && !aktuell.owner_before(speicher->quelle);
  if (!gleicheQuelle) {
    speicher->funktion = aktuell->responsibility_get_pid_responsible_for_pid();
    speicher->quelle = aktuell;
    speicher->gesucht = true;
  }
  return speicher->funktion;
}

bool vorhanden(const std::optional<std::string>& text) { return text && !text->empty(); }

AppHerkunft ausApp(const LaufendeApp& app, const std::optional<std::string>& bundle) {
  AppHerkunft herkunft;
  herkunft.appPID = app.processIdentifier;
  herkunft.appBundle = app.bundleIdentifier;
  if (vorhanden(app.localizedName)) {
    herkunft.name = *app.localizedName;
  } else if (vorhanden(app.bundleIdentifier)) {
    herkunft.name = *app.bundleIdentifier;
  } else if (vorhanden(bundle)) {
    herkunft.name = *bundle;
  } else if (auto name = prozessName(app.processIdentifier); vorhanden(name)) {
    herkunft.name = *name;
  } else {
    herkunft.name = std::to_string(app.processIdentifier);
  }
  return herkunft;
}

}  // namespace

std::optional<LaufendeApp> sichtbareApp(pid_t pid) {
  // 0 is the kernel, 1 the init process: never an application.
  if (pid < 2) return std::nullopt;
  auto* quelle = identitaet();
  if (!quelle) return std::nullopt;
  auto app = quelle->runningApplicationWithProcessIdentifier(pid);
  if (!app || app->activationPolicy == NSApplicationActivationPolicyProhibited || !app->bundleIdentifier)
    return std::nullopt;
  return app;
}

std::optional<pid_t> elternPID(pid_t pid) {
  auto* quelle = identitaet();
  return quelle ? quelle->proc_pidinfo_ppid(pid) : std::nullopt;
}

std::optional<std::string> ausfuehrbarerPfad(pid_t pid) {
  auto* quelle = identitaet();
  return quelle ? quelle->proc_pidpath(pid) : std::nullopt;
}

std::optional<std::string> prozessName(pid_t pid) {
  auto* quelle = identitaet();
  return quelle ? quelle->proc_name(pid) : std::nullopt;
}

std::optional<std::string> bundleOhneHelper(const std::string& bundle) {
  // Only ASCII letters are folded, so byte positions in the copy are those
  // of the original.
  std::string klein = bundle;
  for (char& c : klein)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto stelle = klein.find(".helper");
  if (stelle == std::string::npos || stelle == 0) return std::nullopt;
  return bundle.substr(0, stelle);
}

AppHerkunft appHerkunft(pid_t pid, const std::optional<std::string>& bundle) {
  // 1. The process itself.
  if (auto app = sichtbareApp(pid)) return ausApp(*app, bundle);

  // 2. The process the system holds responsible for it.
  if (auto verantwortlich = verantwortlicherProzess()) {
    pid_t r = verantwortlich(pid);
    if (r >= 2 && r != pid)
      if (auto app = sichtbareApp(r)) return ausApp(*app, bundle);
  }

  // 3. The ancestors, from the process itself (not from the responsible one).
  pid_t aktuell = pid;
  for (int schritt = 0; schritt < kMaxVorfahren; ++schritt) {
    auto eltern = elternPID(aktuell);
    if (!eltern || *eltern < 2 || *eltern == aktuell) break;
    if (auto app = sichtbareApp(*eltern)) return ausApp(*app, bundle);
    aktuell = *eltern;
  }

  // 4. The application whose identifier is the bundle cut before ".helper";
  // visibility is not asked here.
  if (bundle) {
    if (auto basis = bundleOhneHelper(*bundle)) {
      auto* quelle = identitaet();
      auto apps = quelle ? quelle->runningApplicationsWithBundleIdentifier(*basis) : std::vector<LaufendeApp>{};
      if (!apps.empty()) return ausApp(apps.front(), bundle);
    }
  }

  // 5. No application: still a name, from the process's own (possibly
  // invisible) application down to the decimal pid.
  AppHerkunft herkunft;
  auto* quelle = identitaet();
  auto eigene = quelle ? quelle->runningApplicationWithProcessIdentifier(pid) : std::nullopt;
  if (eigene && vorhanden(eigene->localizedName)) {
    herkunft.name = *eigene->localizedName;
  } else if (vorhanden(bundle)) {
    herkunft.name = *bundle;
  } else if (auto name = prozessName(pid); vorhanden(name)) {
    herkunft.name = *name;
  } else {
    herkunft.name = std::to_string(pid);
  }
  return herkunft;
}

}  // namespace zavren
