#include "coreaudio/app_herkunft.h"


namespace zavren {

namespace {

// Ancestors examined at most by the walk.
constexpr int kMaxVorfahren = 12;

bool vorhanden(const std::optional<std::string>& text) { return text && !text->empty(); }

AppHerkunft ausApp(ProzessIdentitaet& identitaet, const LaufendeApp& app, const std::optional<std::string>& bundle) {
  AppHerkunft herkunft;
  herkunft.appPID = app.processIdentifier;
  herkunft.appBundle = app.bundleIdentifier;
  if (vorhanden(app.localizedName)) {
    herkunft.name = *app.localizedName;
  } else if (vorhanden(app.bundleIdentifier)) {
    herkunft.name = *app.bundleIdentifier;
  } else if (vorhanden(bundle)) {
    herkunft.name = *bundle;
  } else if (auto name = prozessName(identitaet, app.processIdentifier); vorhanden(name)) {
    herkunft.name = *name;
  } else {
    herkunft.name = std::to_string(app.processIdentifier);
  }
  return herkunft;
}

}  // namespace

std::optional<LaufendeApp> sichtbareApp(ProzessIdentitaet& identitaet, pid_t pid) {
  // 0 is the kernel, 1 the init process: never an application.
  if (pid < 2) return std::nullopt;
  auto app = identitaet.runningApplicationWithProcessIdentifier(pid);
  if (!app || app->activationPolicy == NSApplicationActivationPolicyProhibited || !app->bundleIdentifier)
    return std::nullopt;
  return app;
}

std::optional<pid_t> elternPID(ProzessIdentitaet& identitaet, pid_t pid) { return identitaet.proc_pidinfo_ppid(pid); }

std::optional<std::string> ausfuehrbarerPfad(ProzessIdentitaet& identitaet, pid_t pid) {
  return identitaet.proc_pidpath(pid);
}

std::optional<std::string> prozessName(ProzessIdentitaet& identitaet, pid_t pid) { return identitaet.proc_name(pid); }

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

AppHerkunft appHerkunft(ProzessIdentitaet& identitaet, pid_t pid, const std::optional<std::string>& bundle) {
  // 1. The process itself.
  if (auto app = sichtbareApp(identitaet, pid)) return ausApp(identitaet, *app, bundle);

  // 2. The process the system holds responsible for it.
  if (const auto& verantwortlich = identitaet.verantwortlicherProzess()) {
    pid_t r = verantwortlich(pid);
    if (r >= 2 && r != pid)
      if (auto app = sichtbareApp(identitaet, r)) return ausApp(identitaet, *app, bundle);
  }

  // 3. The ancestors, from the process itself (not from the responsible one).
  pid_t aktuell = pid;
  for (int schritt = 0; schritt < kMaxVorfahren; ++schritt) {
    auto eltern = elternPID(identitaet, aktuell);
    if (!eltern || *eltern < 2 || *eltern == aktuell) break;
    if (auto app = sichtbareApp(identitaet, *eltern)) return ausApp(identitaet, *app, bundle);
    aktuell = *eltern;
  }

  // 4. The application whose identifier is the bundle cut before ".helper";
  // visibility is not asked here.
  if (bundle) {
    if (auto basis = bundleOhneHelper(*bundle)) {
      auto apps = identitaet.runningApplicationsWithBundleIdentifier(*basis);
      if (!apps.empty()) return ausApp(identitaet, apps.front(), bundle);
    }
  }

  // 5. No application: still a name, from the process's own (possibly
  // invisible) application down to the decimal pid.
  AppHerkunft herkunft;
  auto eigene = identitaet.runningApplicationWithProcessIdentifier(pid);
  if (eigene && vorhanden(eigene->localizedName)) {
    herkunft.name = *eigene->localizedName;
  } else if (vorhanden(bundle)) {
    herkunft.name = *bundle;
  } else if (auto name = prozessName(identitaet, pid); vorhanden(name)) {
    herkunft.name = *name;
  } else {
    herkunft.name = std::to_string(pid);
  }
  return herkunft;
}

}  // namespace zavren
