/*
 * Builds the session event's fields in a fixed order when the session is built, and appends the
 * first-sample time later.
 */
#include "capture/sitzungs_ereignis.h"

#include <utility>

namespace zavren {

JSON::Objekt sitzungsEreignis(Anlass anlass, double quellRate, std::uint32_t kanaele,
                              const std::string& berechtigungWort) {
  JSON::Objekt felder;
  // Only rebuilds caused by an exclusion or a signal carry "grund". For example, signal gives art
  // "neu_aufgebaut" and grund "signal".
  switch (anlass) {
    case Anlass::beginn: felder.emplace_back("art", JSON::text("bereit")); break;
    case Anlass::geraet: felder.emplace_back("art", JSON::text("geraet_gewechselt")); break;
    case Anlass::ausschluss:
    case Anlass::signal:
      felder.emplace_back("art", JSON::text("neu_aufgebaut"));
      felder.emplace_back("grund", JSON::text(std::string(anlassWort(anlass))));
      break;
  }
  felder.emplace_back("quelle_rate", JSON::kommazahl(quellRate));
  felder.emplace_back("kanaele", JSON::zahl(kanaele));
  felder.emplace_back("berechtigung", JSON::text(berechtigungWort));
  return felder;
}

JSON sitzungsEreignisMitErstemSample(JSON::Objekt felder, std::optional<std::int64_t> erstesSampleMs) {
  // Appended last, after the prepared fields. The fields are taken by value, so each call extends
  // its own copy.
  felder.emplace_back("erstes_sample_ms", erstesSampleMs ? JSON::zahl(*erstesSampleMs) : JSON::null());
  return JSON::objekt(std::move(felder));
}

}  // namespace zavren
