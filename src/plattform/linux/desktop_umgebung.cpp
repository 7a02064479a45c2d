/*
 * Reads the environment through a lookup function and derives two results from it. The first is
 * the ordered, deduplicated list of XDG data directories, including the user and system Flatpak
 * export directories. The second is the list of localised key suffixes for a locale string.
 * prozessUmgebung binds the lookup to getenv; any callable of the same shape can be passed
 * instead.
 */
#include "plattform/linux/desktop_umgebung.h"

#include <algorithm>
#include <cstdlib>

namespace zavren::pulse {

namespace {

std::string wertVon(const Umgebung& umgebung, const char* name) {
  const char* w = umgebung(name);
  // A null result becomes an empty string, so an unset variable and an empty one are treated
  // alike.
  return w == nullptr ? std::string() : std::string(w);
}

void anhaengen(std::vector<std::string>& liste, std::string pfad) {
  while (pfad.size() > 1 && pfad.back() == '/') pfad.pop_back();
  if (pfad.empty() || pfad.front() != '/') return;
  if (std::find(liste.begin(), liste.end(), pfad) == liste.end()) liste.push_back(std::move(pfad));
}

}  // namespace

Umgebung prozessUmgebung() {
  return [](const char* name) -> const char* { return std::getenv(name); };
}

std::vector<std::string> xdgDatenVerzeichnisse(const Umgebung& umgebung) {
  std::string heim = wertVon(umgebung, "XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored like an unset one; without HOME, the user directory is
  // left out entirely.
  if (heim.empty() || heim.front() != '/') {
    const std::string home = wertVon(umgebung, "HOME");
    heim = home.empty() ? std::string() : home + "/.local/share";
  }
  std::string dirs = wertVon(umgebung, "XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";

  std::vector<std::string> system;
  // The condition anfang <= size also visits the piece after a trailing ':', and anhaengen drops
  // empty pieces: "/a::/b" yields /a and /b.
  for (std::size_t anfang = 0; anfang <= dirs.size();) {
    auto ende = dirs.find(':', anfang);
    if (ende == std::string::npos) ende = dirs.size();
    anhaengen(system, dirs.substr(anfang, ende - anfang));
    anfang = ende + 1;
  }

  std::vector<std::string> liste;
  anhaengen(liste, heim);
  const std::string flatpakNutzer = heim.empty() ? std::string() : heim + "/flatpak/exports/share";
  // The Flatpak export directories go between the user directory and the system directories,
  // unless XDG_DATA_DIRS already lists them, in which case they keep that later position.
  for (const std::string& flatpak : {flatpakNutzer, std::string("/var/lib/flatpak/exports/share")})
    if (!flatpak.empty() && std::find(system.begin(), system.end(), flatpak) == system.end())
      anhaengen(liste, flatpak);
  for (auto& pfad : system) anhaengen(liste, std::move(pfad));
  return liste;
}

std::string spracheAusUmgebung(const Umgebung& umgebung) {
  // The first non-empty variable wins: LC_ALL over LC_MESSAGES over LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (auto w = wertVon(umgebung, name); !w.empty()) return w;
  return {};
}

std::vector<std::string> sprachSchluessel(std::string_view locale) {
  // lang_COUNTRY.ENCODING@MODIFIER; the encoding plays no part in the lookup.
  std::string_view modifikator;
  if (auto at = locale.find('@'); at != std::string_view::npos) {
    modifikator = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (auto punkt = locale.find('.'); punkt != std::string_view::npos) locale = locale.substr(0, punkt);
  std::string_view land;
  if (auto strich = locale.find('_'); strich != std::string_view::npos) {
    land = locale.substr(strich + 1);
    locale = locale.substr(0, strich);
  }
  const std::string sprache(locale);
  // The C and POSIX locales yield no localised keys, so only the plain Name is used.
  if (sprache.empty() || sprache == "C" || sprache == "POSIX") return {};

  std::vector<std::string> schluessel;
  const std::string mitLand = land.empty() ? std::string() : sprache + "_" + std::string(land);
  const std::string mod = modifikator.empty() ? std::string() : "@" + std::string(modifikator);
  // Keys are ordered most specific first: "de_DE.UTF-8@euro" gives de_DE@euro, de_DE, de@euro, de.
  if (!mitLand.empty() && !mod.empty()) schluessel.push_back(mitLand + mod);
  if (!mitLand.empty()) schluessel.push_back(mitLand);
  if (!mod.empty()) schluessel.push_back(sprache + mod);
  schluessel.push_back(sprache);
  return schluessel;
}

}  // namespace zavren::pulse
