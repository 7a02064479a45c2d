// The faults a scenario injects into property reads and into calls.
#include "plattform/simulation/szenario_abschnitte.h"

#include <limits>

namespace zavren::simulation::leser {

// Reads one fault for property reads. The target is one object ID, the system object (given as
// "system" or as the number 1), or every tap or every aggregate at once. Only a concrete ID of 2
// or more is recorded in verweise_, with kind beliebig. Exactly one of status or groesse must be
// given.
Lesefehler Abschnittsleser::lesefehler(const Json& j, const std::string& pfad) {
  Objekt o(j, pfad,
           {"objekt", "eigenschaft", "status", "groesse", "abfrage", "anzahl", "von_ms", "bis_ms", "auslassen"});
  Lesefehler l;
  const Json& ziel = o.pflicht("objekt");
  if (ziel.is_string()) {
    const auto& s = ziel.get_ref<const std::string&>();
    if (s == "system") {
      l.objekt = kAudioObjectSystemObject;
    } else if (s == "tap") {
      l.ziel = Lesefehler::Ziel::jederTap;
    } else if (s == "aggregat") {
      l.ziel = Lesefehler::Ziel::jedesAggregat;
    } else {
      problem(o.pfad("objekt") + ": Objekt-ID, \"system\", \"tap\" oder \"aggregat\" erwartet");
    }
  } else if (ziel.is_number_integer() && ziel.is_number_unsigned() && ziel.get<std::uint64_t>() == 1) {
    l.objekt = kAudioObjectSystemObject;
  } else {
    l.objekt = objektID(ziel, o.pfad("objekt"));
    verweise_.push_back({o.pfad("objekt"), l.objekt, Verweis::Art::beliebig});
  }
  l.eigenschaft = viererWert(o.pflicht("eigenschaft"), o.pfad("eigenschaft"), "ppid");
  if (const Json* w = o.feld("status")) l.status = statusWert(*w, o.pfad("status"));
  if (const Json* w = o.feld("groesse"))
    l.groesse = static_cast<std::uint32_t>(ganzeZahl(*w, o.pfad("groesse"), 0, 4096));
  // These two checks together require exactly one of "status" and "groesse".
  if (l.status && l.groesse) problem(pfad + ": entweder \"status\" oder \"groesse\", nicht beides");
  if (!l.status && !l.groesse) problem(pfad + ": \"status\" oder \"groesse\" fehlt");
  // Status 0 would signal success, so a wrong result with status 0 has to be written as "groesse".
  if (l.status && *l.status == 0)
    problem(o.pfad("status") + ": 0 ist kein Fehler; für eine falsche Größe \"groesse\" angeben");
  if (const Json* w = o.feld("abfrage")) {
    const std::string a = text(*w, o.pfad("abfrage"));
    if (a == "beide") {
      l.abfrage = Abfrage::beide;
    } else if (a == "groesse") {
      l.abfrage = Abfrage::groesse;
    } else if (a == "daten") {
      l.abfrage = Abfrage::daten;
    } else {
      problem(o.pfad("abfrage") + ": \"beide\", \"groesse\" oder \"daten\" erwartet");
    }
  }
  // anzahl must be at least 1, while auslassen may be 0. Both are capped at the int64 maximum
  // because ganzeZahl works in int64.
  if (const Json* w = o.feld("anzahl"))
    l.anzahl = static_cast<std::uint64_t>(ganzeZahl(*w, o.pfad("anzahl"), 1, std::numeric_limits<std::int64_t>::max()));
  if (const Json* w = o.feld("auslassen"))
    l.auslassen =
        static_cast<std::uint64_t>(ganzeZahl(*w, o.pfad("auslassen"), 0, std::numeric_limits<std::int64_t>::max()));
  o.optional("von_ms", l.vonMs, millisekunden);
  o.optional("bis_ms", l.bisMs, millisekunden);
  // When both ends are given, bis_ms must be strictly later: von_ms 100 with bis_ms 100 is
  // rejected.
  if (l.vonMs && l.bisMs && *l.bisMs <= *l.vonMs) problem(o.pfad("bis_ms") + ": muss größer als von_ms sein");
  return l;
}

// Reads one fault for a named call. An unknown name stops the reading; since problem does not
// return, the dereference below always has a value.
Aufruffehler Abschnittsleser::aufruffehler(const Json& j, const std::string& pfad) {
  Objekt o(j, pfad, {"aufruf", "status", "ohne_id", "anzahl", "nummer", "verzoegerung_ms"});
  Aufruffehler a;
  const std::string name = text(o.pflicht("aufruf"), o.pfad("aufruf"));
  auto aufruf = aufrufAusName(name);
  if (!aufruf) problem(o.pfad("aufruf") + ": unbekannter Aufruf \"" + name + "\"");
  a.aufruf = *aufruf;
  if (const Json* w = o.feld("status")) a.status = statusWert(*w, o.pfad("status"));
  o.optional("ohne_id", a.ohneID, wahrheit);
  // Only these three calls produce an ID that ohne_id can leave out.
  const bool erzeugt = a.aufruf == Aufruf::AudioHardwareCreateProcessTap ||
                       a.aufruf == Aufruf::AudioHardwareCreateAggregateDevice ||
                       a.aufruf == Aufruf::AudioDeviceCreateIOProcIDWithBlock;
  if (a.ohneID && !erzeugt) problem(o.pfad("ohne_id") + ": nur bei den drei Create-Aufrufen möglich");
  if (const Json* w = o.feld("anzahl"))
    a.anzahl = static_cast<std::uint64_t>(ganzeZahl(*w, o.pfad("anzahl"), 1, std::numeric_limits<std::int64_t>::max()));
  if (const Json* w = o.feld("nummer"))
    a.nummer = static_cast<std::uint64_t>(ganzeZahl(*w, o.pfad("nummer"), 1, std::numeric_limits<std::int64_t>::max()));
  // anzahl and nummer exclude each other; either may also be left out.
  if (a.anzahl && a.nummer) problem(pfad + ": entweder \"anzahl\" oder \"nummer\", nicht beides");
  o.optional("verzoegerung_ms", a.verzoegerungMs, millisekunden);
  // A call fault must change something: give a status, ohne_id, or a delay other than 0.
  if (!a.status && !a.ohneID && a.verzoegerungMs == 0)
    problem(pfad + ": bewirkt nichts (\"status\", \"ohne_id\" oder \"verzoegerung_ms\" angeben)");
  if (a.status && *a.status == 0) problem(o.pfad("status") + ": 0 ist kein Fehler");
  return a;
}

}  // namespace zavren::simulation::leser
