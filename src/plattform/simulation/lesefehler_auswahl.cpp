/*
 * Finds the read fault a property read meets by walking the scenario's faults in order and
 * returning the first that matches. Each entry keeps its own hit count at the same index in
 * `treffer_`, so the answer also depends on how many matching reads came before.
 */
#include "plattform/simulation/lesefehler_auswahl.h"

namespace zavren::simulation {

const Lesefehler* LesefehlerAuswahl::fuer(const Lesen& lesen) {
  for (std::size_t i = 0; i < fehler_.size(); ++i) {
    const Lesefehler& l = fehler_[i];
    bool trifft = false;
    switch (l.ziel) {
      case Lesefehler::Ziel::objekt:
        trifft = l.objekt == lesen.objekt;
        break;
      case Lesefehler::Ziel::jederTap:
        trifft = lesen.eigenerTap;
        break;
      case Lesefehler::Ziel::jedesAggregat:
        trifft = lesen.aggregat;
        break;
    }
    if (!trifft || l.eigenschaft != lesen.selektor) continue;
    if ((l.abfrage == Abfrage::groesse && !lesen.groessenAbfrage) ||
        (l.abfrage == Abfrage::daten && lesen.groessenAbfrage))
      continue;
    // The time window is half-open: a read at exactly `bisMs` no longer matches.
    if ((l.vonMs && lesen.jetztMs < *l.vonMs) || (l.bisMs && lesen.jetztMs >= *l.bisMs)) continue;
    // Every matching read counts; the first `auslassen` pass.
    const std::uint64_t treffer = ++treffer_[i];
    // Example: with `auslassen` 2 and `anzahl` 1, hits 1 and 2 pass, hit 3 returns this fault and
    // hit 4 passes again. A read that passes here can still meet a later entry.
    if (treffer <= l.auslassen) continue;
    if (l.anzahl && treffer - l.auslassen > *l.anzahl) continue;
    return &l;
  }
  return nullptr;
}

}  // namespace zavren::simulation
