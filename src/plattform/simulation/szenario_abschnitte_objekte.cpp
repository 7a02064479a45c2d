// The scenario's objects: process objects with their audio sources, the
// process table, devices and the taps of other programs.
#include "plattform/simulation/szenario_abschnitte.h"

#include <unistd.h>

#include <limits>

#include "plattform/linux/proc_identitaet.h"
#include "plattform/simulation/wav_datei.h"

namespace zavren::simulation::leser {

// Reads a process object. The ID and pid are required, while bundle, eingabe and ausgabe are
// optional. "ton" may be one sound object or a list, whose elements get indexed paths such as
// "ton[1]". The ID is then registered through definiere and added to prozessObjekte_.
AudioProzessObjekt Abschnittsleser::prozess(const Json& j, const std::string& pfad) {
  Objekt o(j, pfad, {"objekt", "pid", "bundle", "eingabe", "ausgabe", "ton"});
  AudioProzessObjekt p;
  p.objekt = objektID(o.pflicht("objekt"), o.pfad("objekt"));
  p.pid = pidWert(o.pflicht("pid"), o.pfad("pid"));
  o.optional("bundle", p.bundle, textOderNull);
  o.optional("eingabe", p.eingabe, wahrheit);
  o.optional("ausgabe", p.ausgabe, wahrheit);
  if (const Json* f = o.feld("ton")) {
    if (f->is_array()) {
      for (std::size_t i = 0; i < f->size(); ++i) p.toene.push_back(ton((*f)[i], elementPfad(o.pfad("ton"), i)));
    } else {
      p.toene.push_back(ton(*f, o.pfad("ton")));
    }
  }
  definiere(p.objekt, o.pfad("objekt"));
  prozessObjekte_.insert(p.objekt);
  return p;
}

Ton Abschnittsleser::ton(const Json& j, const std::string& pfad) {
  if (!j.is_object()) problem(pfad + ": Objekt erwartet");
  // "art" is read before building Objekt because the allowed key set depends on the kind. Unknown
  // keys are therefore reported only once the kind is valid.
  const auto art = j.find("art");
  if (art == j.end()) problem(feldPfad(pfad, "art") + " fehlt");
  const std::string name = text(*art, feldPfad(pfad, "art"));
  if (name == "sinus") {
    Objekt o(j, pfad, {"art", "frequenz_hz", "amplitude", "kanal"});
    Sinus s;
    o.optional("frequenz_hz", s.frequenzHz, positiveZahl);
    o.optional("amplitude", s.amplitude, zahl);
    s.kanal = kanal(o);
    return s;
  }
  if (name == "datei") {
    Objekt o(j, pfad, {"art", "datei", "amplitude", "beginn_ms", "schleife", "kanal"});
    const std::string datei = text(o.pflicht("datei"), o.pfad("datei"));
    // A relative WAV path is joined to basis_ and normalized; an absolute path, or an empty
    // basis_, uses the path as written. Example: basis_ "examples" and "../x.wav" give "x.wav".
    const std::filesystem::path voll =
        std::filesystem::path(datei).is_absolute() || basis_.empty() ? std::filesystem::path(datei)
                                                                     : (basis_ / datei).lexically_normal();
    auto gelesen = wavLesen(voll.string());
    // The WAV reader's own description is appended after the field's path.
    if (!gelesen) problem(o.pfad("datei") + ": " + gelesen.fehler().description());
    Aufnahme a = std::move(*gelesen);
    o.optional("amplitude", a.amplitude, zahl);
    o.optional("beginn_ms", a.beginnMs, millisekunden);
    o.optional("schleife", a.schleife, wahrheit);
    a.kanal = kanal(o);
    return a;
  }
  // problem does not return, so this function needs no final return.
  problem(feldPfad(pfad, "art") + ": \"sinus\" oder \"datei\" erwartet, nicht \"" + name + "\"");
}

// A channel from 0 to 63. Each given channel is also recorded with its path in kanalVerweise_.
std::optional<std::uint32_t> Abschnittsleser::kanal(const Objekt& o) {
  const Json* w = o.feld("kanal");
  if (w == nullptr) return std::nullopt;
  const auto k = static_cast<std::uint32_t>(ganzeZahl(*w, o.pfad("kanal"), 0, 63));
  kanalVerweise_.push_back({o.pfad("kanal"), k});
  return k;
}

// amAnfang marks entries of the initial process table, whose pids must be unique among themselves.
// Entries from a "prozess_startet" event pass false and are not checked against tabellenPIDs_.
TabellenProzess Abschnittsleser::tabellenProzess(const Json& j, const std::string& pfad, bool amAnfang) {
  Objekt o(j, pfad, {"pid", "eltern", "pfad", "name", "verantwortlich", "app"});
  TabellenProzess t;
  t.pid = pidWert(o.pflicht("pid"), o.pfad("pid"));
  if (amAnfang && !tabellenPIDs_.insert(t.pid).second)
    problem(o.pfad("pid") + ": pid " + std::to_string(t.pid) + " steht schon in der Prozesstabelle");
  o.optional("eltern", t.eltern, pidWert);
  if (const Json* f = o.feld("pfad")) {
    t.pfad = text(*f, o.pfad("pfad"));
    // "eigen" is replaced by the executable path of the reading process, read through procPfad. If
    // that path cannot be read, the reading stops.
    if (*t.pfad == "eigen") {
      t.pfad = procPfad(::getpid());
      if (!t.pfad) problem(o.pfad("pfad") + ": der eigene Pfad ist nicht lesbar (/proc/self/exe)");
    }
  }
  o.optional("name", t.name, text);
  o.optional("verantwortlich", t.verantwortlich, pidWert);
  if (const Json* f = o.feld("app")) {
    Objekt a(*f, o.pfad("app"), {"bundle", "name", "richtlinie"});
    AppEintrag app;
    a.optional("bundle", app.bundle, textOderNull);
    a.optional("name", app.name, textOderNull);
    if (const Json* r = a.feld("richtlinie")) app.richtlinie = richtlinie(*r, a.pfad("richtlinie"));
    t.app = app;
  }
  return t;
}

// Accepts a policy as a name or as its number 0 to 2: "normal" is 0, "zubehoer" is 1 and
// "verboten" is 2. An unknown name falls through to the final error, and a number outside 0 to 2
// gets ganzeZahl's range message.
int Abschnittsleser::richtlinie(const Json& j, const std::string& pfad) {
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "normal") return 0;
    if (s == "zubehoer") return 1;
    if (s == "verboten") return 2;
  } else if (j.is_number_integer()) {
    return static_cast<int>(ganzeZahl(j, pfad, 0, 2));
  }
  problem(pfad + ": 0, 1, 2 oder \"normal\", \"zubehoer\", \"verboten\" erwartet");
}

// Reads a device with a required ID and uid and an optional positive rate, then registers it in
// geraeteObjekte_.
Geraet Abschnittsleser::geraet(const Json& j, const std::string& pfad) {
  Objekt o(j, pfad, {"objekt", "uid", "rate"});
  Geraet g;
  g.objekt = objektID(o.pflicht("objekt"), o.pfad("objekt"));
  g.uid = text(o.pflicht("uid"), o.pfad("uid"));
  o.optional("rate", g.rate, positiveZahl);
  definiere(g.objekt, o.pfad("objekt"));
  geraeteObjekte_.insert(g.objekt);
  return g;
}

// A tap belonging to another program: its ID is defined but is added to neither the process set
// nor the device set.
VorhandenerTap Abschnittsleser::vorhandenerTap(const Json& j, const std::string& pfad) {
  Objekt o(j, pfad, {"objekt", "uid"});
  VorhandenerTap t;
  t.objekt = objektID(o.pflicht("objekt"), o.pfad("objekt"));
  t.uid = text(o.pflicht("uid"), o.pfad("uid"));
  definiere(t.objekt, o.pfad("objekt"));
  return t;
}

}  // namespace zavren::simulation::leser
