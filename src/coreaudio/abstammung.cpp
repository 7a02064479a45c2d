/*
 * Walks up the parent chain of a pid and answers whether any ancestor lies in a given set.
 */
#include "coreaudio/abstammung.h"

#include "coreaudio/app_herkunft.h"

namespace zavren {

bool stammtAb(ProzessIdentitaet& identitaet, pid_t pid, const std::set<pid_t>& vorfahren) {
  if (vorfahren.empty()) return false;
  // Seeding with pid itself makes a chain that loops back to it end without a match.
  std::set<pid_t> gesehen{pid};
  pid_t aktuell = pid;
  for (int tiefe = 0; tiefe < kMaxAbstammungsTiefe; ++tiefe) {
    auto eltern = elternPID(identitaet, aktuell);
    if (!eltern || *eltern < 2) return false;
    if (vorfahren.count(*eltern) != 0) return true;
    if (!gesehen.insert(*eltern).second) return false;
    aktuell = *eltern;
  }
  return false;
}

}  // namespace zavren
