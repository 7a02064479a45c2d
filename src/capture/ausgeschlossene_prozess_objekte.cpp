#include "capture/ausgeschlossene_prozess_objekte.h"

#include <set>

#include "coreaudio/audio_prozess.h"
#include "coreaudio/eigenschaften.h"

namespace zavren {

Ergebnis<std::vector<AudioObjectID>> ausgeschlosseneProzessObjekte(const std::vector<pid_t>& ignoriertePIDs,
                                                                  const std::vector<std::string>& ignoriertePraefixe) {
  std::set<AudioObjectID> objekte;

  for (pid_t pid : ignoriertePIDs) {
    auto objekt = prozessObjekt(pid);
    if (!objekt) return objekt.fehler();
    if (*objekt != unbekanntesObjekt) objekte.insert(*objekt);
  }

  if (!ignoriertePraefixe.empty()) {
    auto schnappschuss = audioProzesse();
    if (!schnappschuss) return schnappschuss.fehler();
    for (const AudioProzess& prozess : schnappschuss->prozesse) {
      if (!prozess.bundle) continue;
      for (const std::string& praefix : ignoriertePraefixe) {
        if (prozess.bundle->starts_with(praefix)) {
          objekte.insert(prozess.objekt);
          break;
        }
      }
    }
  }

  return std::vector<AudioObjectID>(objekte.begin(), objekte.end());
}

}  // namespace zavren
