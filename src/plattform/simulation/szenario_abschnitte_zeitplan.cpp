// The entries of the timeline.
#include "plattform/simulation/szenario_abschnitte.h"

#include <map>

namespace zavren::simulation::leser {

// Reads one timeline event. The action name selects the event kind and its allowed keys. "ms" is
// read only after the action's own fields, so errors in those fields are reported before a missing
// time.
Ereignis Abschnittsleser::ereignis(const Json& j, const std::string& pfad) {
  if (!j.is_object()) problem(pfad + ": Objekt erwartet");
  const auto aktion = j.find("aktion");
  if (aktion == j.end()) problem(feldPfad(pfad, "aktion") + " fehlt");
  const std::string name = text(*aktion, feldPfad(pfad, "aktion"));
  Ereignis e;

  // Reads the required "objekt" into e.objekt and records it with the given kind of reference.
  auto objektVerweis = [&](const Objekt& o, Verweis::Art art) {
    e.objekt = objektID(o.pflicht("objekt"), o.pfad("objekt"));
    verweise_.push_back({o.pfad("objekt"), e.objekt, art});
  };

  // These five actions name only an existing process object, so they share the same keys and the
  // same reference kind.
  static const std::map<std::string, Ereignis::Art, std::less<>> kSchalter = {
      {"verschwindet", Ereignis::Art::verschwindet}, {"eingabe_an", Ereignis::Art::eingabeAn},
      {"eingabe_aus", Ereignis::Art::eingabeAus},    {"ausgabe_an", Ereignis::Art::ausgabeAn},
      {"ausgabe_aus", Ereignis::Art::ausgabeAus},
  };
  if (auto it = kSchalter.find(name); it != kSchalter.end()) {
    Objekt o(j, pfad, {"ms", "aktion", "objekt"});
    e.art = it->second;
    objektVerweis(o, Verweis::Art::prozess);
  } else if (name == "erscheint") {
    Objekt o(j, pfad, {"ms", "aktion", "prozess"});
    e.art = Ereignis::Art::erscheint;
    e.prozess = prozess(o.pflicht("prozess"), o.pfad("prozess"));
  } else if (name == "standard_ausgabe") {
    Objekt o(j, pfad, {"ms", "aktion", "geraet"});
    e.art = Ereignis::Art::standardAusgabe;
    const Json& g = o.pflicht("geraet");
    // A device of 0 is stored as kAudioObjectUnknown with no reference recorded. Any other value
    // must be a valid object ID of 2 or more.
    if (g.is_number_integer() && g.get<std::int64_t>() == 0) {
      e.objekt = kAudioObjectUnknown;
    } else {
      e.objekt = objektID(g, o.pfad("geraet"));
      verweise_.push_back({o.pfad("geraet"), e.objekt, Verweis::Art::geraet});
    }
  } else if (name == "benachrichtigung") {
    Objekt o(j, pfad, {"ms", "aktion", "objekt", "eigenschaft"});
    e.art = Ereignis::Art::benachrichtigung;
    // Defaults to the system object. A given 1 also keeps it and is not recorded as a reference.
    e.objekt = kAudioObjectSystemObject;
    if (const Json* w = o.feld("objekt")) {
      if (!(w->is_number_unsigned() && w->get<std::uint64_t>() == 1)) {
        e.objekt = objektID(*w, o.pfad("objekt"));
        verweise_.push_back({o.pfad("objekt"), e.objekt, Verweis::Art::beliebig});
      }
    }
    if (const Json* w = o.feld("eigenschaft")) e.eigenschaft = viererWert(*w, o.pfad("eigenschaft"), "dOut");
  } else if (name == "zustimmung") {
    Objekt o(j, pfad, {"ms", "aktion", "audio", "bildschirm"});
    e.art = Ereignis::Art::zustimmung;
    if (const Json* w = o.feld("audio")) e.audio = preflight(*w, o.pfad("audio"));
    if (const Json* w = o.feld("bildschirm")) e.bildschirm = preflight(*w, o.pfad("bildschirm"));
    // At least one of the two consent fields must be present.
    if (!e.audio && !e.bildschirm) problem(pfad + ": \"audio\" oder \"bildschirm\" fehlt");
  } else if (name == "geraet_erscheint") {
    Objekt o(j, pfad, {"ms", "aktion", "neues_geraet"});
    e.art = Ereignis::Art::geraetErscheint;
    e.geraet = geraet(o.pflicht("neues_geraet"), o.pfad("neues_geraet"));
  } else if (name == "geraet_verschwindet") {
    Objekt o(j, pfad, {"ms", "aktion", "objekt"});
    e.art = Ereignis::Art::geraetVerschwindet;
    objektVerweis(o, Verweis::Art::geraet);
  } else if (name == "rate") {
    Objekt o(j, pfad, {"ms", "aktion", "geraet", "rate"});
    e.art = Ereignis::Art::rate;
    e.objekt = objektID(o.pflicht("geraet"), o.pfad("geraet"));
    verweise_.push_back({o.pfad("geraet"), e.objekt, Verweis::Art::geraet});
    e.rate = positiveZahl(o.pflicht("rate"), o.pfad("rate"));
  } else if (name == "prozess_startet") {
    Objekt o(j, pfad, {"ms", "aktion", "eintrag"});
    e.art = Ereignis::Art::prozessStartet;
    // Passes false, so a starting process may reuse a pid from the initial table.
    e.eintrag = tabellenProzess(o.pflicht("eintrag"), o.pfad("eintrag"), false);
  } else if (name == "prozess_endet") {
    Objekt o(j, pfad, {"ms", "aktion", "pid"});
    e.art = Ereignis::Art::prozessEndet;
    e.pid = pidWert(o.pflicht("pid"), o.pfad("pid"));
  } else {
    problem(feldPfad(pfad, "aktion") + ": unbekannte Aktion \"" + name +
            "\" (erscheint, verschwindet, eingabe_an, eingabe_aus, ausgabe_an, ausgabe_aus, standard_ausgabe, "
            "benachrichtigung, zustimmung, geraet_erscheint, geraet_verschwindet, rate, prozess_startet, "
            "prozess_endet)");
  }
  const auto ms = j.find("ms");
  if (ms == j.end()) problem(feldPfad(pfad, "ms") + " fehlt");
  e.ms = millisekunden(*ms, feldPfad(pfad, "ms"));
  return e;
}

}  // namespace zavren::simulation::leser
