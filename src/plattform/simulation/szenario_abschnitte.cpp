/*
 * Reads the root object of a scenario into a Szenario, one section at a time in a fixed order, and
 * then checks the references between sections. The section readers register object IDs through
 * definiere and record channel, buffer and object references in the member lists. pruefeVerweise
 * runs only once every section is read, because channel and buffer numbers depend on tap_format,
 * which is read after the processes whose tones name channels. lesen does not clear the collected
 * state, so one reader serves one file.
 */
#include "plattform/simulation/szenario_abschnitte.h"

#include <algorithm>
#include <map>

namespace zavren::simulation::leser {

Szenario Abschnittsleser::lesen(const Json& wurzel) {
  Objekt o(wurzel, "",
           {"beschreibung", "zeit_ab", "prozesse", "prozesstabelle", "verantwortung_vorhanden", "geraete",
            "standard_ausgabe", "taps", "tap_format", "io", "abbau", "zustimmung", "lesefehler", "aufruffehler", "zeitplan"});
  Szenario s;
  // The description is only checked to be text. Its value is dropped and does not set
  // Szenario::name.
  if (const Json* f = o.feld("beschreibung")) text(*f, o.pfad("beschreibung"));
  if (const Json* f = o.feld("zeit_ab")) s.zeitAb = zeitUrsprung(*f, o.pfad("zeit_ab"));
  if (const Json* f = o.feld("prozesse")) {
    const auto& l = liste(*f, "prozesse");
    for (std::size_t i = 0; i < l.size(); ++i) s.prozesse.push_back(prozess(l[i], elementPfad("prozesse", i)));
  }
  if (const Json* f = o.feld("prozesstabelle")) {
    const auto& l = liste(*f, "prozesstabelle");
    for (std::size_t i = 0; i < l.size(); ++i)
      s.prozesstabelle.push_back(tabellenProzess(l[i], elementPfad("prozesstabelle", i)));
  }
  o.optional("verantwortung_vorhanden", s.verantwortungVorhanden, wahrheit);
  if (const Json* f = o.feld("geraete")) {
    const auto& l = liste(*f, "geraete");
    for (std::size_t i = 0; i < l.size(); ++i) s.geraete.push_back(geraet(l[i], elementPfad("geraete", i)));
  }
  if (const Json* f = o.feld("standard_ausgabe")) {
    // An integer 0 means explicitly no default output and becomes kAudioObjectUnknown, which
    // pruefeVerweise exempts from the device check. An absent key keeps nullopt, which means the
    // first device. Any other value goes through objektID.
    s.standardAusgabe = f->is_number_integer() && f->get<std::int64_t>() == 0
                            ? AudioObjectID{kAudioObjectUnknown}
                            : objektID(*f, "standard_ausgabe");
  }
  if (const Json* f = o.feld("taps")) {
    const auto& l = liste(*f, "taps");
    for (std::size_t i = 0; i < l.size(); ++i) s.taps.push_back(vorhandenerTap(l[i], elementPfad("taps", i)));
  }
  if (const Json* f = o.feld("tap_format")) s.tapFormat = tapFormat(*f, "tap_format");
  if (const Json* f = o.feld("io")) s.io = io(*f, "io");
  if (const Json* f = o.feld("abbau")) s.abbau = abbau(*f, "abbau");
  if (const Json* f = o.feld("zustimmung")) s.zustimmung = zustimmung(*f, "zustimmung");
  if (const Json* f = o.feld("lesefehler")) {
    const auto& l = liste(*f, "lesefehler");
    for (std::size_t i = 0; i < l.size(); ++i)
      s.lesefehler.push_back(lesefehler(l[i], elementPfad("lesefehler", i)));
  }
  if (const Json* f = o.feld("aufruffehler")) {
    const auto& l = liste(*f, "aufruffehler");
    for (std::size_t i = 0; i < l.size(); ++i)
      s.aufruffehler.push_back(aufruffehler(l[i], elementPfad("aufruffehler", i)));
  }
  if (const Json* f = o.feld("zeitplan")) {
    const auto& l = liste(*f, "zeitplan");
    for (std::size_t i = 0; i < l.size(); ++i) s.zeitplan.push_back(ereignis(l[i], elementPfad("zeitplan", i)));
  }
  pruefeVerweise(s);
  return s;
}

ZeitUrsprung Abschnittsleser::zeitUrsprung(const Json& j, const std::string& pfad) {
  static const std::map<std::string, ZeitUrsprung, std::less<>> kUrspruenge = {
      {"start", ZeitUrsprung::start},
      {"erster_tap", ZeitUrsprung::ersterTap},
      {"erste_daten", ZeitUrsprung::ersteDaten},
  };
  const std::string name = text(j, pfad);
  const auto ursprung = kUrspruenge.find(name);
  // problem must not return here; on an unknown name the end iterator would be dereferenced below.
  // Example: "Start" is rejected, because the lookup is case-sensitive.
  if (ursprung == kUrspruenge.end())
    problem(pfad + ": unbekannter Ursprung \"" + name + "\" (start, erster_tap, erste_daten)");
  return ursprung->second;
}

// Object IDs are unique across all sections. A second definition of the same ID fails and names
// the path of the first, for example a device that reuses a process's objekt.
void Abschnittsleser::definiere(AudioObjectID objekt, const std::string& pfad) {
  auto [it, neu] = definitionen_.emplace(objekt, pfad);
  if (!neu) problem(pfad + ": Objekt " + std::to_string(objekt) + " gibt es schon (" + it->second + ")");
}

void Abschnittsleser::pruefeVerweise(const Szenario& s) {
  // Channels and buffers exist only as the tap format makes them.
  const std::uint32_t kanaele = s.tapFormat.kanaele;
  // Channels count from 0, so with two channels only 0 and 1 pass. With kanaele 0, every channel
  // reference fails.
  for (const auto& [pfad, k] : kanalVerweise_)
    if (k >= kanaele)
      problem(pfad + ": Kanal " + std::to_string(k) + ", aber tap_format hat " + std::to_string(kanaele) +
              " Kanäle (gezählt ab 0)");
  // An interleaved format has one buffer and a non-interleaved one has one per channel, but at
  // least one, so kanaele 0 still allows buffer 0.
  const std::uint32_t puffer = s.tapFormat.verschachtelt ? 1 : std::max<std::uint32_t>(kanaele, 1);
  for (const auto& [pfad, p] : pufferVerweise_)
    if (p >= puffer)
      problem(pfad + ": Puffer " + std::to_string(p) + ", aber die Pufferliste hat " + std::to_string(puffer) +
              " Puffer (gezählt ab 0)");
  // This is checked against s.geraete directly. The value 0 (none) needs no device.
  if (s.standardAusgabe && *s.standardAusgabe != kAudioObjectUnknown) {
    const bool bekannt = std::any_of(s.geraete.begin(), s.geraete.end(),
                                     [&](const Geraet& g) { return g.objekt == *s.standardAusgabe; });
    if (!bekannt) problem("standard_ausgabe: kein Gerät mit Objekt " + std::to_string(*s.standardAusgabe) + " in geraete");
  }
  // Process references must name a listed process and device references a listed device; beliebig
  // references accept any ID passed to definiere. The first unresolved reference in recording
  // order is the one reported.
  for (const auto& v : verweise_) {
    switch (v.art) {
      case Verweis::Art::prozess:
        if (!prozessObjekte_.count(v.objekt))
          problem(v.pfad + ": kein Prozess mit Objekt " + std::to_string(v.objekt) + " im Szenario");
        break;
      case Verweis::Art::geraet:
        if (!geraeteObjekte_.count(v.objekt))
          problem(v.pfad + ": kein Gerät mit Objekt " + std::to_string(v.objekt) + " im Szenario");
        break;
      case Verweis::Art::beliebig:
        if (!definitionen_.count(v.objekt))
          problem(v.pfad + ": kein Objekt " + std::to_string(v.objekt) + " im Szenario");
        break;
    }
  }
}

}  // namespace zavren::simulation::leser
