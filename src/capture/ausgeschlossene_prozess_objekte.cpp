#include "capture/ausgeschlossene_prozess_objekte.h"

#include <unistd.h>

#include <set>

#include "coreaudio/abstammung.h"
#include "coreaudio/audio_prozess.h"
#include "coreaudio/eigenschaften.h"

namespace zavren {

namespace {

bool passtZuPraefix(const AudioProzess& prozess, const std::vector<std::string>& praefixe) {
  if (!prozess.bundle) return false;
  for (const std::string& praefix : praefixe)
    if (prozess.bundle->starts_with(praefix)) return true;
  return false;
}

}  // namespace

Ergebnis<std::vector<AudioObjectID>> ausgeschlosseneProzessObjekte(AudioHAL& hal, ProzessIdentitaet& identitaet,
                                                                  const std::vector<pid_t>& ignoriertePIDs,
                                                                  const std::vector<std::string>& ignoriertePraefixe) {
  std::set<AudioObjectID> objekte;

  for (pid_t pid : ignoriertePIDs) {
    auto objekt = prozessObjekt(hal, pid);
    if (!objekt) return objekt.fehler();
    if (*objekt != unbekanntesObjekt) objekte.insert(*objekt);
  }

  // Only pids from 2 up can be met on a walk up the parents.
  std::set<pid_t> vorfahren;
  for (pid_t pid : ignoriertePIDs)
    if (pid >= 2) vorfahren.insert(pid);

  if (!ignoriertePraefixe.empty() || !vorfahren.empty()) {
    auto schnappschuss = audioProzesse(hal);
    if (!schnappschuss) return schnappschuss.fehler();
    // The host that starts the tool usually ignores itself; the tool, its
    // child, plays nothing and stays out of what this adds.
    const pid_t eigenePID = ::getpid();
    for (const AudioProzess& prozess : schnappschuss->prozesse) {
      if (objekte.count(prozess.objekt) != 0) continue;
      if (passtZuPraefix(prozess, ignoriertePraefixe) ||
          (prozess.pid != eigenePID && stammtAb(identitaet, prozess.pid, vorfahren)))
        objekte.insert(prozess.objekt);
    }
  }

  return std::vector<AudioObjectID>(objekte.begin(), objekte.end());
}

}  // namespace zavren
