/*
 * Resolves a desktop id to its entry file and reads the few keys needed from it.
 * desktopEintragFinden rejects ids that cannot be a plain file name, then tries each data
 * directory's applications folder in the given order through suchen. suchen tries the whole id as
 * a file name, and otherwise recurses into any subdirectory named by a prefix that ends at a '-'.
 * The first directory yielding a file decides, and its text is parsed with DesktopSchluesseldatei
 * for Hidden and the name.
 */
#include "plattform/linux/desktop_eintrag.h"

#include <sys/stat.h>

#include "coreaudio/datei_lesen.h"
#include "plattform/linux/desktop_schluesseldatei.h"

namespace zavren::pulse {

namespace {

constexpr const char* kGruppe = "Desktop Entry";

bool istVerzeichnis(const std::string& pfad) {
  struct stat st {};
  return ::stat(pfad.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file of `rest` below `verzeichnis`: as a file name first, then with a
// '-' taken as a separator wherever that subdirectory exists.
std::optional<std::pair<std::string, std::string>> suchen(const std::string& verzeichnis, const std::string& rest) {
  // rest is never empty here: the caller rejects an empty id, and the recursion skips a '-' at the
  // end.
  if (rest.front() == '.') return std::nullopt;  // never "..", never a hidden file
  const std::string datei = verzeichnis + "/" + rest + ".desktop";
  if (auto inhalt = dateiLesen(datei)) return std::pair{datei, std::move(*inhalt)};
  // Each '-' is tried as a split, leftmost first: with no kde4-foo.desktop, "kde4-foo" looks for
  // kde4/foo.desktop, and a longer remainder recurses further.
  for (auto strich = rest.find('-'); strich != std::string::npos; strich = rest.find('-', strich + 1)) {
    // A '-' at either end would give an empty directory or file name.
    if (strich == 0 || strich + 1 == rest.size()) continue;
    const std::string unter = verzeichnis + "/" + rest.substr(0, strich);
    if (!istVerzeichnis(unter)) continue;
    if (auto gefunden = suchen(unter, rest.substr(strich + 1))) return gefunden;
  }
  return std::nullopt;
}

}  // namespace

std::optional<DesktopEintrag> desktopEintragFinden(const std::string& id,
                                                   const std::vector<std::string>& datenVerzeichnisse,
                                                   const std::vector<std::string>& sprachSchluessel) {
  if (id.empty() || id.front() == '.' || id.find('/') != std::string::npos || id.find('\0') != std::string::npos)
    return std::nullopt;
  for (const auto& verzeichnis : datenVerzeichnisse) {
    auto gefunden = suchen(verzeichnis + "/applications", id);
    if (!gefunden) continue;
    // A file that is found ends the search even if it parses to nothing useful; versteckt then
    // marks it.
    const auto datei = DesktopSchluesseldatei::lesen(gefunden->second);
    DesktopEintrag eintrag;
    eintrag.pfad = std::move(gefunden->first);
    // Only the exact value "true" hides the entry; a missing [Desktop Entry] group hides it too.
    eintrag.versteckt = !datei.hatGruppe(kGruppe) || datei.wert(kGruppe, "Hidden") == "true";
    // Localised names are tried in the caller's order, skipping empty values, before the plain
    // Name: keys {de_DE, de} prefer Name[de_DE].
    for (const auto& s : sprachSchluessel) {
      auto name = datei.wert(kGruppe, "Name[" + s + "]");
      if (name && !name->empty()) {
        eintrag.name = std::move(name);
        break;
      }
    }
    if (!eintrag.name)
      if (auto name = datei.wert(kGruppe, "Name"); name && !name->empty()) eintrag.name = std::move(name);
    return eintrag;
  }
  return std::nullopt;
}

}  // namespace zavren::pulse
