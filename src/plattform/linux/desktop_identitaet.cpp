#include "plattform/linux/desktop_identitaet.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "plattform/linux/proc_identitaet.h"
#include "plattform/linux/desktop_app_einheit.h"
#include "plattform/linux/desktop_eintrag.h"
#include "plattform/linux/desktop_schluesseldatei.h"
#include "plattform/linux/desktop_umgebung.h"

namespace zavren::pulse {

namespace {

constexpr int kRegulaer = 0;

// The Flatpak instance a process runs in.
struct FlatpakInstanz {
  std::string appId;
  std::string instanz;  // instance-id, else the app id

  bool operator==(const FlatpakInstanz&) const = default;
};

std::optional<FlatpakInstanz> flatpakInstanz(pid_t pid, const std::string& proc) {
  // Seen through the process's own root: inside its sandbox this is
  // /.flatpak-info, which Flatpak mounts there read-only.
  auto text = procEintrag(pid, "root/.flatpak-info", proc);
  if (!text) return std::nullopt;
  const auto info = DesktopSchluesseldatei::lesen(*text);
  auto appId = info.wert("Application", "name");
  if (!appId || appId->empty()) return std::nullopt;
  auto instanz = info.wert("Instance", "instance-id");
  FlatpakInstanz f{*appId, instanz && !instanz->empty() ? *instanz : *appId};
  return f;
}

std::optional<AppEinheit> appEinheit(pid_t pid, const std::string& proc) {
  auto cgroup = procEintrag(pid, "cgroup", proc);
  if (!cgroup) return std::nullopt;
  return appEinheitAusCgroup(*cgroup);
}

// A process without a parent in the table (the pid's own parent gone, or
// pid 1) is at the top of whatever it runs in.
bool leitetInstanz(pid_t pid, const FlatpakInstanz& instanz, const std::string& proc) {
  const auto dabei = [&](std::optional<pid_t> p) {
    if (!p || *p < 1) return false;
    auto i = flatpakInstanz(*p, proc);
    return i && *i == instanz;
  };
  const auto istSandboxInit = [&](pid_t p) { return procName(p, proc) == "bwrap"; };
  const auto eltern = procElternPID(pid, proc);
  if (!dabei(eltern)) return !istSandboxInit(pid);
  // The parent is in the instance too: this one leads only as the child of
  // the sandbox's init.
  return istSandboxInit(*eltern) && !dabei(procElternPID(*eltern, proc));
}

bool leitetEinheit(pid_t pid, const AppEinheit& einheit, const std::string& proc) {
  const auto eltern = procElternPID(pid, proc);
  if (!eltern || *eltern < 1) return true;
  const auto elternEinheit = appEinheit(*eltern, proc);
  return !elternEinheit || elternEinheit->pfad != einheit.pfad;
}

}  // namespace

DesktopIdentitaet::DesktopIdentitaet(DesktopWurzel wurzel) : wurzel_(std::move(wurzel)) {
  const auto umgebung = prozessUmgebung();
  if (wurzel_.datenVerzeichnisse.empty()) wurzel_.datenVerzeichnisse = xdgDatenVerzeichnisse(umgebung);
  if (wurzel_.sprache.empty()) wurzel_.sprache = spracheAusUmgebung(umgebung);
  sprachSchluessel_ = sprachSchluessel(wurzel_.sprache);
}

std::optional<LaufendeApp> DesktopIdentitaet::sichtbareApp(pid_t pid, const std::string& appId) const {
  auto eintrag = desktopEintragFinden(appId, wurzel_.datenVerzeichnisse, sprachSchluessel_);
  if (!eintrag || eintrag->versteckt) return std::nullopt;
  return LaufendeApp{pid, appId, std::move(eintrag->name), kRegulaer};
}

std::optional<std::string> DesktopIdentitaet::einheitId(const std::vector<std::string>& kandidaten) const {
  for (const auto& id : kandidaten)
    if (desktopEintragFinden(id, wurzel_.datenVerzeichnisse, {})) return id;
  return std::nullopt;
}

std::optional<LaufendeApp> DesktopIdentitaet::runningApplicationWithProcessIdentifier(pid_t pid) {
  if (pid < 1) return std::nullopt;
  if (auto instanz = flatpakInstanz(pid, wurzel_.proc); instanz && leitetInstanz(pid, *instanz, wurzel_.proc))
    if (auto app = sichtbareApp(pid, instanz->appId)) return app;
  if (auto einheit = appEinheit(pid, wurzel_.proc); einheit && leitetEinheit(pid, *einheit, wurzel_.proc))
    if (auto id = einheitId(einheit->kandidaten)) return sichtbareApp(pid, *id);
  return std::nullopt;
}

std::vector<LaufendeApp> DesktopIdentitaet::runningApplicationsWithBundleIdentifier(const std::string& bundle) {
  std::vector<LaufendeApp> apps;
  // Only an id with a visible entry can have applications; this spares the
  // walk over the whole process table for every other one.
  const auto eintrag = desktopEintragFinden(bundle, wurzel_.datenVerzeichnisse, {});
  if (!eintrag || eintrag->versteckt) return apps;
  std::vector<pid_t> pids;
  if (DIR* verzeichnis = ::opendir(wurzel_.proc.c_str())) {
    while (const dirent* e = ::readdir(verzeichnis)) {
      char* ende = nullptr;
      const long pid = std::strtol(e->d_name, &ende, 10);
      if (ende != e->d_name && *ende == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(verzeichnis);
  }
  std::sort(pids.begin(), pids.end());
  for (pid_t pid : pids) {
    // Cheap test first: most processes run in neither an instance nor a unit of this id.
    if (appIdVon(pid) != bundle) continue;
    if (auto app = runningApplicationWithProcessIdentifier(pid); app && app->bundleIdentifier == bundle)
      apps.push_back(std::move(*app));
  }
  return apps;
}

std::optional<pid_t> DesktopIdentitaet::proc_pidinfo_ppid(pid_t pid) { return procElternPID(pid, wurzel_.proc); }

std::optional<std::string> DesktopIdentitaet::proc_pidpath(pid_t pid) { return procPfad(pid, wurzel_.proc); }

std::optional<std::string> DesktopIdentitaet::proc_name(pid_t pid) { return procName(pid, wurzel_.proc); }

VerantwortlicherProzessFn DesktopIdentitaet::responsibility_get_pid_responsible_for_pid() { return {}; }

std::optional<std::string> DesktopIdentitaet::appIdVon(pid_t pid) {
  if (pid < 1) return std::nullopt;
  if (auto instanz = flatpakInstanz(pid, wurzel_.proc)) return std::move(instanz->appId);
  if (auto einheit = appEinheit(pid, wurzel_.proc)) {
    if (auto id = einheitId(einheit->kandidaten)) return id;
    return std::move(einheit->kandidaten.front());
  }
  return std::nullopt;
}

std::shared_ptr<DesktopIdentitaet> desktopIdentitaet() {
  // Never destroyed: queue threads may still resolve while the process exits.
  static const auto* instanz = new std::shared_ptr<DesktopIdentitaet>(std::make_shared<DesktopIdentitaet>());
  return *instanz;
}

}  // namespace zavren::pulse
