/*
 * Turns scenario JSON text into a Szenario, or into an error value that names the first problem
 * with its JSON path. szenarioLesen reads the file and hands the text to szenarioAusJSON, which
 * parses it with a callback that refuses duplicate keys and then runs a Leser over the tree. Leser
 * reads each top-level section through its own reader, which checks types, ranges and allowed keys
 * through Objekt and the value helpers and throws Problem on the first failure. Object definitions
 * and references to ids, channels and buffers are collected along the way and checked only at the
 * end, so a reference may come before the object it names. Relative sound file paths are resolved
 * against the scenario file's directory.
 */
#include "coreaudio/simulation/szenario_leser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "coreaudio/proc_identitaet.h"
#include "coreaudio/simulation/wav_datei.h"

namespace zavren::simulation {

namespace {

using Json = nlohmann::ordered_json;

// The first problem found; thrown inside this file only and turned into the
// error value at its two entry points.
struct Problem {
  // The text already carries its path prefix, for example "geraete[0].rate: Zahl größer als 0
  // erwartet".
  std::string text;
};

// Being noreturn lets the value readers end in a problem call without a return statement.
[[noreturn]] void problem(std::string text) { throw Problem{std::move(text)}; }

// The root has an empty path: feldPfad("", "taps") gives "taps", and feldPfad("taps[1]", "uid")
// gives "taps[1].uid".
std::string feldPfad(const std::string& pfad, std::string_view schluessel) {
  return pfad.empty() ? std::string(schluessel) : pfad + "." + std::string(schluessel);
}

std::string elementPfad(const std::string& pfad, std::size_t i) { return pfad + "[" + std::to_string(i) + "]"; }

// ---- values ---------------------------------------------------------------

std::int64_t ganzeZahl(const Json& j, const std::string& pfad, std::int64_t min, std::int64_t max) {
  // Only JSON integers pass, so 2.0 is rejected even though it has an integral value.
  if (!j.is_number_integer()) problem(pfad + ": ganze Zahl erwartet");
  // An unsigned value is compared as uint64 before the int64 conversion, because a value above the
  // int64 range could not be compared correctly after that conversion. For example, with max 63,
  // 18446744073709551615 is rejected here.
  if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(max))
    problem(pfad + ": " + j.dump() + " liegt nicht zwischen " + std::to_string(min) + " und " + std::to_string(max));
  const auto wert = j.get<std::int64_t>();
  if (wert < min || wert > max)
    problem(pfad + ": " + std::to_string(wert) + " liegt nicht zwischen " + std::to_string(min) + " und " +
            std::to_string(max));
  return wert;
}

double zahl(const Json& j, const std::string& pfad) {
  // JSON integers pass as well, because is_number covers every number kind.
  if (!j.is_number()) problem(pfad + ": Zahl erwartet");
  return j.get<double>();
}

double positiveZahl(const Json& j, const std::string& pfad) {
  const double wert = zahl(j, pfad);
  if (!(wert > 0)) problem(pfad + ": Zahl größer als 0 erwartet");
  return wert;
}

bool wahrheit(const Json& j, const std::string& pfad) {
  if (!j.is_boolean()) problem(pfad + ": true oder false erwartet");
  return j.get<bool>();
}

std::string text(const Json& j, const std::string& pfad) {
  if (!j.is_string()) problem(pfad + ": Text erwartet");
  return j.get<std::string>();
}

std::int64_t millisekunden(const Json& j, const std::string& pfad) {
  // Durations run from 0 to INT32_MAX milliseconds.
  return ganzeZahl(j, pfad, 0, std::numeric_limits<std::int32_t>::max());
}

// A pid, or "eigen" for the pid of the process that reads the scenario.
pid_t pidWert(const Json& j, const std::string& pfad) {
  // "eigen" is resolved at read time with getpid(), so the same file yields a different pid in
  // each run.
  if (j.is_string() && j.get<std::string>() == "eigen") return ::getpid();
  // Negative integers and non-integers get the pid-specific message here, before the range check
  // below.
  if (!j.is_number_integer() || (j.is_number_integer() && !j.is_number_unsigned() && j.get<std::int64_t>() < 0))
    problem(pfad + ": pid (ganze Zahl ab 0) oder \"eigen\" erwartet");
  return static_cast<pid_t>(ganzeZahl(j, pfad, 0, std::numeric_limits<std::int32_t>::max()));
}

AudioObjectID objektID(const Json& j, const std::string& pfad) {
  // Ids 0 and 1 are reserved, so ids run from 2 to UINT32_MAX. A negative integer fails the
  // unsigned test on the next line.
  if (!j.is_number_integer()) problem(pfad + ": Objekt-ID (ganze Zahl ab 2) erwartet");
  if (!j.is_number_unsigned() || j.get<std::uint64_t>() < 2)
    problem(pfad + ": Objekt-ID ab 2 erwartet (0 ist kein Objekt, 1 das Systemobjekt)");
  return static_cast<AudioObjectID>(ganzeZahl(j, pfad, 2, std::numeric_limits<std::uint32_t>::max()));
}

// A four-character code ("ppid", "uid ", "!obj") or its number.
std::uint32_t viererWert(const Json& j, const std::string& pfad, const char* beispiel) {
  // The text form must be exactly four bytes between 0x20 and 0x7E, so "uid " with its trailing
  // space is valid and a three-letter string is not.
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    const bool druckbar =
        s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (!druckbar)
      problem(pfad + ": genau vier druckbare Zeichen erwartet (z. B. \"" + beispiel + "\"), nicht \"" + s + "\"");
    return ZAVREN_VIERER(s[0], s[1], s[2], s[3]);
  }
  // The number form is taken as the code itself, anywhere in 0..UINT32_MAX.
  if (j.is_number_integer())
    return static_cast<std::uint32_t>(ganzeZahl(j, pfad, 0, std::numeric_limits<std::uint32_t>::max()));
  problem(pfad + ": vier Zeichen (z. B. \"" + beispiel + "\") oder Zahl erwartet");
}

OSStatus statusWert(const Json& j, const std::string& pfad) {
  // The accepted range covers both the signed and the unsigned reading. Because of the cast
  // through uint32, -1 and 4294967295 give the same OSStatus.
  if (j.is_number_integer())
    return static_cast<OSStatus>(static_cast<std::uint32_t>(ganzeZahl(
        j, pfad, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::uint32_t>::max())));
  if (j.is_string()) return static_cast<OSStatus>(viererWert(j, pfad, "!obj"));
  problem(pfad + ": Status als Zahl oder vier Zeichen (z. B. \"!obj\") erwartet");
}

std::optional<std::string> textOderNull(const Json& j, const std::string& pfad) {
  // An explicit null sets the target to nullopt. An absent key instead leaves the target's
  // default, because optional() is never called.
  if (j.is_null()) return std::nullopt;
  return text(j, pfad);
}

// ---- objects --------------------------------------------------------------

// A JSON object whose keys are all known ("kommentar" is allowed everywhere).
class Objekt {
 public:
  // Unknown keys are refused when the Objekt is built, so a typo fails before any field is read.
  // "kommentar" is skipped everywhere, and the root's error is worded as "oberste Ebene".
  Objekt(const Json& j, std::string pfad, std::initializer_list<std::string_view> erlaubt)
      : j_(j), pfad_(std::move(pfad)) {
    if (!j.is_object()) problem((pfad_.empty() ? std::string("oberste Ebene") : pfad_) + ": Objekt erwartet");
    for (const auto& [schluessel, wert] : j.items()) {
      (void)wert;
      if (schluessel == "kommentar") continue;
      if (std::find(erlaubt.begin(), erlaubt.end(), schluessel) == erlaubt.end())
        problem("unbekannter Schlüssel " + feldPfad(pfad_, schluessel));
    }
  }

  // This returns null only for a missing key. A key whose value is JSON null is returned as
  // present.
  const Json* feld(std::string_view schluessel) const {
    auto it = j_.find(schluessel);
    return it == j_.end() ? nullptr : &*it;
  }
  const Json& pflicht(std::string_view schluessel) const {
    const Json* f = feld(schluessel);
    if (f == nullptr) problem(pfad(schluessel) + " fehlt");
    return *f;
  }
  std::string pfad(std::string_view schluessel) const { return feldPfad(pfad_, schluessel); }
  const std::string& pfad() const { return pfad_; }

  // ziel is assigned only when the key exists; otherwise it keeps the default of its struct. The
  // reader receives the value and its full path.
  template <class T, class Lesen>
  void optional(std::string_view schluessel, T& ziel, Lesen lesen) const {
    if (const Json* f = feld(schluessel)) ziel = lesen(*f, pfad(schluessel));
  }

 private:
  // This holds a reference, so an Objekt must not outlive the JSON tree it checks.
  const Json& j_;
  std::string pfad_;
};

const Json& liste(const Json& j, const std::string& pfad) {
  // The same reference is returned so callers can index it directly.
  if (!j.is_array()) problem(pfad + ": Liste erwartet");
  return j;
}

// Leser carries state across sections: definitions, pids, references and channel and buffer uses
// pile up and are never cleared, so each read needs a new Leser.
class Leser {
 public:
  Leser(std::filesystem::path basis) : basis_(std::move(basis)) {}

  // The sections are read in this fixed order whatever the key order in the file, and every
  // cross-reference is checked only after all of them.
  Szenario lesen(const Json& wurzel) {
    Objekt o(wurzel, "",
             {"beschreibung", "prozesse", "prozesstabelle", "verantwortung_vorhanden", "geraete", "standard_ausgabe",
              "taps", "tap_format", "io", "abbau", "zustimmung", "lesefehler", "aufruffehler", "zeitplan"});
    Szenario s;
    // beschreibung is only type-checked; its value is not stored.
    if (const Json* f = o.feld("beschreibung")) text(*f, o.pfad("beschreibung"));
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
      // 0 explicitly means no default output (kAudioObjectUnknown). Any other value must be a
      // valid id, and pruefeVerweise later requires it to be in geraete.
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
    // Processes and devices created by zeitplan events are defined by now too, so references may
    // name them.
    pruefeVerweise(s);
    return s;
  }

 private:
  // ---- sections -----------------------------------------------------------

  AudioProzessObjekt prozess(const Json& j, const std::string& pfad) {
    // objekt and pid are required; every other key is optional.
    Objekt o(j, pfad, {"objekt", "pid", "bundle", "eingabe", "ausgabe", "ton"});
    AudioProzessObjekt p;
    p.objekt = objektID(o.pflicht("objekt"), o.pfad("objekt"));
    p.pid = pidWert(o.pflicht("pid"), o.pfad("pid"));
    o.optional("bundle", p.bundle, textOderNull);
    o.optional("eingabe", p.eingabe, wahrheit);
    o.optional("ausgabe", p.ausgabe, wahrheit);
    // ton may be a single source or a list of sources; either way they end up in toene.
    if (const Json* f = o.feld("ton")) {
      if (f->is_array()) {
        for (std::size_t i = 0; i < f->size(); ++i) p.toene.push_back(ton((*f)[i], elementPfad(o.pfad("ton"), i)));
      } else {
        p.toene.push_back(ton(*f, o.pfad("ton")));
      }
    }
    // The id is registered for the whole file, so no other process, device or tap may reuse it,
    // including objects created by zeitplan events.
    definiere(p.objekt, o.pfad("objekt"));
    prozessObjekte_.insert(p.objekt);
    return p;
  }

  Ton ton(const Json& j, const std::string& pfad) {
    // art is read before the Objekt check, because the set of allowed keys depends on it.
    if (!j.is_object()) problem(pfad + ": Objekt erwartet");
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
      // A relative path is joined to basis_ and normalized. For example, with the name "sz/a.json"
      // and datei "../t.wav" the result is "t.wav". Absolute paths, and any path when basis_ is
      // empty, are used as given.
      const std::filesystem::path voll =
          std::filesystem::path(datei).is_absolute() || basis_.empty() ? std::filesystem::path(datei)
                                                                       : (basis_ / datei).lexically_normal();
      // The WAV file is read during parsing, so a missing or unreadable file becomes a scenario
      // error at this path.
      auto gelesen = wavLesen(voll.string());
      if (!gelesen) problem(o.pfad("datei") + ": " + gelesen.fehler().description());
      Aufnahme a = std::move(*gelesen);
      // The optional keys override the values that came from the WAV reader.
      o.optional("amplitude", a.amplitude, zahl);
      o.optional("beginn_ms", a.beginnMs, millisekunden);
      o.optional("schleife", a.schleife, wahrheit);
      a.kanal = kanal(o);
      return a;
    }
    problem(feldPfad(pfad, "art") + ": \"sinus\" oder \"datei\" erwartet, nicht \"" + name + "\"");
  }

  // The tool's channel of a source: a channel of the tap format, checked
  // once the whole file is read.
  std::optional<std::uint32_t> kanal(const Objekt& o) {
    // The range 0..63 is checked here. The check against the tap format waits for pruefeVerweise,
    // because tap_format may appear anywhere in the file.
    const Json* w = o.feld("kanal");
    if (w == nullptr) return std::nullopt;
    const auto k = static_cast<std::uint32_t>(ganzeZahl(*w, o.pfad("kanal"), 0, 63));
    kanalVerweise_.push_back({o.pfad("kanal"), k});
    return k;
  }

  // `amAnfang`: an entry of the initial table, where a pid may stand only
  // once; a process started later may take the pid of one that is listed.
  TabellenProzess tabellenProzess(const Json& j, const std::string& pfad, bool amAnfang = true) {
    Objekt o(j, pfad, {"pid", "eltern", "pfad", "name", "verantwortlich", "app"});
    TabellenProzess t;
    t.pid = pidWert(o.pflicht("pid"), o.pfad("pid"));
    // One set serves all initial entries, so a second entry with the same pid fails and names the
    // field of the later one.
    if (amAnfang && !tabellenPIDs_.insert(t.pid).second)
      problem(o.pfad("pid") + ": pid " + std::to_string(t.pid) + " steht schon in der Prozesstabelle");
    o.optional("eltern", t.eltern, pidWert);
    if (const Json* f = o.feld("pfad")) {
      t.pfad = text(*f, o.pfad("pfad"));
      // "eigen" becomes the path of the reading process as returned by procPfad; if none is
      // available, the read fails.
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

  // The three names map to 0, 1 and 2, and an integer from 0 to 2 is taken directly. Any other
  // string or type ends in the problem below.
  static int richtlinie(const Json& j, const std::string& pfad) {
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

  Geraet geraet(const Json& j, const std::string& pfad) {
    // uid is required and rate is optional but must be positive. The id is recorded both as a
    // definition and as a device, for references of kind geraet.
    Objekt o(j, pfad, {"objekt", "uid", "rate"});
    Geraet g;
    g.objekt = objektID(o.pflicht("objekt"), o.pfad("objekt"));
    g.uid = text(o.pflicht("uid"), o.pfad("uid"));
    o.optional("rate", g.rate, positiveZahl);
    definiere(g.objekt, o.pfad("objekt"));
    geraeteObjekte_.insert(g.objekt);
    return g;
  }

  VorhandenerTap vorhandenerTap(const Json& j, const std::string& pfad) {
    // A pre-existing tap is a definition that "beliebig" references can name, but it is in neither
    // the process set nor the device set.
    Objekt o(j, pfad, {"objekt", "uid"});
    VorhandenerTap t;
    t.objekt = objektID(o.pflicht("objekt"), o.pfad("objekt"));
    t.uid = text(o.pflicht("uid"), o.pfad("uid"));
    definiere(t.objekt, o.pfad("objekt"));
    return t;
  }

  TapFormat tapFormat(const Json& j, const std::string& pfad) {
    Objekt o(j, pfad, {"format_id", "bits", "gleitkomma", "kanaele", "verschachtelt", "flags", "rate"});
    TapFormat f;
    if (const Json* w = o.feld("format_id")) f.formatID = viererWert(*w, o.pfad("format_id"), "lpcm");
    if (const Json* w = o.feld("bits")) {
      // The allowed values are 8, 16, 24, 32, 40, 48, 56 and 64.
      const auto bits = ganzeZahl(*w, o.pfad("bits"), 8, 64);
      if (bits % 8 != 0) problem(o.pfad("bits") + ": ein Vielfaches von 8 erwartet");
      f.bits = static_cast<std::uint32_t>(bits);
    }
    o.optional("gleitkomma", f.gleitkomma, wahrheit);
    // 0 channels is allowed here, but then pruefeVerweise rejects every kanal reference.
    if (const Json* w = o.feld("kanaele")) f.kanaele = static_cast<std::uint32_t>(ganzeZahl(*w, o.pfad("kanaele"), 0, 64));
    o.optional("verschachtelt", f.verschachtelt, wahrheit);
    if (const Json* w = o.feld("flags"))
      f.flags = static_cast<std::uint32_t>(ganzeZahl(*w, o.pfad("flags"), 0, std::numeric_limits<std::uint32_t>::max()));
    if (const Json* w = o.feld("rate")) f.rate = positiveZahl(*w, o.pfad("rate"));
    return f;
  }

  IOEinstellungen io(const Json& j, const std::string& pfad) {
    // The limits are: frames 1..65536, drift strictly between -100000 and 100000 ppm, and jitter
    // 0..1000 ms.
    Objekt o(j, pfad, {"frames", "hostzeit_gueltig", "drift_ppm", "jitter_ms", "abweichungen"});
    IOEinstellungen e;
    if (const Json* w = o.feld("frames")) e.frames = static_cast<std::uint32_t>(ganzeZahl(*w, o.pfad("frames"), 1, 65536));
    o.optional("hostzeit_gueltig", e.hostzeitGueltig, wahrheit);
    if (const Json* w = o.feld("drift_ppm")) {
      e.driftPpm = zahl(*w, o.pfad("drift_ppm"));
      if (!(e.driftPpm > -100000 && e.driftPpm < 100000))
        problem(o.pfad("drift_ppm") + ": liegt nicht zwischen -100000 und 100000");
    }
    if (const Json* w = o.feld("jitter_ms")) e.jitterMs = ganzeZahl(*w, o.pfad("jitter_ms"), 0, 1000);
    if (const Json* f = o.feld("abweichungen")) {
      const auto& l = liste(*f, o.pfad("abweichungen"));
      for (std::size_t i = 0; i < l.size(); ++i)
        e.abweichungen.push_back(abweichung(l[i], elementPfad(o.pfad("abweichungen"), i)));
    }
    return e;
  }

  PufferAbweichung abweichung(const Json& j, const std::string& pfad) {
    using A = PufferAbweichung::Art;
    // std::less<> permits lookup without building a new key type; the map is built once for all
    // calls.
    static const std::map<std::string, A, std::less<>> kArten = {
        {"ohne_liste", A::ohneListe},     {"ohne_puffer", A::ohnePuffer},   {"ohne_daten", A::ohneDaten},
        {"null_kanaele", A::nullKanaele}, {"frames_mehr", A::framesMehr},   {"frames_weniger", A::framesWeniger},
        {"bytes_mehr", A::bytesMehr},
    };
    Objekt o(j, pfad, {"art", "jede", "puffer", "anzahl"});
    PufferAbweichung a;
    const std::string name = text(o.pflicht("art"), o.pfad("art"));
    const auto art = kArten.find(name);
    if (art == kArten.end())
      problem(o.pfad("art") + ": unbekannte Art \"" + name +
              "\" (ohne_liste, ohne_puffer, ohne_daten, null_kanaele, frames_mehr, frames_weniger, bytes_mehr)");
    a.art = art->second;
    if (const Json* w = o.feld("jede")) a.jede = static_cast<std::uint32_t>(ganzeZahl(*w, o.pfad("jede"), 1, 1000000));
    // ohne_liste and ohne_puffer act on the whole list, so they take no buffer index. The other
    // kinds may name a buffer 0..63, which is checked later against the buffer count.
    const bool listenweit = a.art == A::ohneListe || a.art == A::ohnePuffer;
    if (const Json* w = o.feld("puffer")) {
      if (listenweit) problem(o.pfad("puffer") + ": gilt nicht für \"" + name + "\", die ganze Liste");
      a.puffer = static_cast<std::uint32_t>(ganzeZahl(*w, o.pfad("puffer"), 0, 63));
      pufferVerweise_.push_back({o.pfad("puffer"), *a.puffer});
    }
    // The three size-changing kinds require anzahl (1..65536), and every other kind refuses it.
    const bool mitAnzahl = a.art == A::framesMehr || a.art == A::framesWeniger || a.art == A::bytesMehr;
    if (const Json* w = o.feld("anzahl")) {
      if (!mitAnzahl) problem(o.pfad("anzahl") + ": gilt nur für frames_mehr, frames_weniger und bytes_mehr");
      a.anzahl = static_cast<std::uint32_t>(ganzeZahl(*w, o.pfad("anzahl"), 1, 65536));
    } else if (mitAnzahl) {
      problem(o.pfad("anzahl") + " fehlt");
    }
    return a;
  }

  static Abbau abbau(const Json& j, const std::string& pfad) {
    Objekt o(j, pfad, {"tap_verzoegerung_ms", "geraet_verzoegerung_ms"});
    Abbau a;
    o.optional("tap_verzoegerung_ms", a.tapVerzoegerungMs, millisekunden);
    o.optional("geraet_verzoegerung_ms", a.geraetVerzoegerungMs, millisekunden);
    return a;
  }

  static std::int32_t preflight(const Json& j, const std::string& pfad) {
    // The full int32 range is accepted; this reader gives the value no meaning.
    return static_cast<std::int32_t>(
        ganzeZahl(j, pfad, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  }

  static Zustimmung zustimmung(const Json& j, const std::string& pfad) {
    Objekt o(j, pfad, {"vorhanden", "preflight_vorhanden", "anfrage_vorhanden", "bildschirm", "audio", "anfrage"});
    Zustimmung z;
    o.optional("vorhanden", z.vorhanden, wahrheit);
    o.optional("preflight_vorhanden", z.preflightVorhanden, wahrheit);
    o.optional("anfrage_vorhanden", z.anfrageVorhanden, wahrheit);
    o.optional("bildschirm", z.bildschirm, preflight);
    o.optional("audio", z.audio, preflight);
    if (const Json* a = o.feld("anfrage")) {
      // "nie" gives an Anfrage whose first member is false. An object gives true, with nach_ms
      // defaulting to 0 and audio and bildschirm left empty unless given.
      if (a->is_string() && a->get<std::string>() == "nie") {
        z.anfrage = Anfrage{false, 0, std::nullopt, std::nullopt};
      } else {
        if (!a->is_object()) problem(o.pfad("anfrage") + ": \"nie\" oder Objekt erwartet");
        Objekt ao(*a, o.pfad("anfrage"), {"nach_ms", "audio", "bildschirm"});
        Anfrage an{true, 0, std::nullopt, std::nullopt};
        ao.optional("nach_ms", an.nachMs, millisekunden);
        if (const Json* w = ao.feld("audio")) an.audio = preflight(*w, ao.pfad("audio"));
        if (const Json* w = ao.feld("bildschirm")) an.bildschirm = preflight(*w, ao.pfad("bildschirm"));
        z.anfrage = an;
      }
    }
    return z;
  }

  Lesefehler lesefehler(const Json& j, const std::string& pfad) {
    Objekt o(j, pfad,
             {"objekt", "eigenschaft", "status", "groesse", "abfrage", "anzahl", "von_ms", "bis_ms", "auslassen"});
    Lesefehler l;
    const Json& ziel = o.pflicht("objekt");
    // "system" selects the system object, while "tap" and "aggregat" set a Ziel covering every
    // object of that kind instead of a single id.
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
      // Any defined object may be named; whether it exists is checked in pruefeVerweise.
      verweise_.push_back({o.pfad("objekt"), l.objekt, Verweis::Art::beliebig});
    }
    l.eigenschaft = viererWert(o.pflicht("eigenschaft"), o.pfad("eigenschaft"), "ppid");
    if (const Json* w = o.feld("status")) l.status = statusWert(*w, o.pfad("status"));
    if (const Json* w = o.feld("groesse"))
      l.groesse = static_cast<std::uint32_t>(ganzeZahl(*w, o.pfad("groesse"), 0, 4096));
    // Exactly one of status and groesse must be given. Status 0 is refused because it is not an
    // error; groesse 0..4096 is the way to report a wrong size.
    if (l.status && l.groesse) problem(pfad + ": entweder \"status\" oder \"groesse\", nicht beides");
    if (!l.status && !l.groesse) problem(pfad + ": \"status\" oder \"groesse\" fehlt");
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
    // anzahl starts at 1 and auslassen at 0; both go up to INT64_MAX.
    if (const Json* w = o.feld("anzahl"))
      l.anzahl = static_cast<std::uint64_t>(ganzeZahl(*w, o.pfad("anzahl"), 1, std::numeric_limits<std::int64_t>::max()));
    if (const Json* w = o.feld("auslassen"))
      l.auslassen =
          static_cast<std::uint64_t>(ganzeZahl(*w, o.pfad("auslassen"), 0, std::numeric_limits<std::int64_t>::max()));
    o.optional("von_ms", l.vonMs, millisekunden);
    o.optional("bis_ms", l.bisMs, millisekunden);
    // The window needs bis_ms to be greater than von_ms only when both are given; one bound alone
    // is allowed.
    if (l.vonMs && l.bisMs && *l.bisMs <= *l.vonMs) problem(o.pfad("bis_ms") + ": muss größer als von_ms sein");
    return l;
  }

  static Aufruffehler aufruffehler(const Json& j, const std::string& pfad) {
    Objekt o(j, pfad, {"aufruf", "status", "ohne_id", "anzahl", "nummer", "verzoegerung_ms"});
    Aufruffehler a;
    const std::string name = text(o.pflicht("aufruf"), o.pfad("aufruf"));
    // Names not known to aufrufAusName are refused.
    auto aufruf = aufrufAusName(name);
    if (!aufruf) problem(o.pfad("aufruf") + ": unbekannter Aufruf \"" + name + "\"");
    a.aufruf = *aufruf;
    if (const Json* w = o.feld("status")) a.status = statusWert(*w, o.pfad("status"));
    o.optional("ohne_id", a.ohneID, wahrheit);
    const bool erzeugt = a.aufruf == Aufruf::AudioHardwareCreateProcessTap ||
                         a.aufruf == Aufruf::AudioHardwareCreateAggregateDevice ||
                         a.aufruf == Aufruf::AudioDeviceCreateIOProcIDWithBlock;
    // Leaving out the id is only possible for the three calls that create objects.
    if (a.ohneID && !erzeugt) problem(o.pfad("ohne_id") + ": nur bei den drei Create-Aufrufen möglich");
    if (const Json* w = o.feld("anzahl"))
      a.anzahl = static_cast<std::uint64_t>(ganzeZahl(*w, o.pfad("anzahl"), 1, std::numeric_limits<std::int64_t>::max()));
    if (const Json* w = o.feld("nummer"))
      a.nummer = static_cast<std::uint64_t>(ganzeZahl(*w, o.pfad("nummer"), 1, std::numeric_limits<std::int64_t>::max()));
    if (a.anzahl && a.nummer) problem(pfad + ": entweder \"anzahl\" oder \"nummer\", nicht beides");
    o.optional("verzoegerung_ms", a.verzoegerungMs, millisekunden);
    // An entry must have some effect: a status, ohne_id, or a delay other than zero.
    if (!a.status && !a.ohneID && a.verzoegerungMs == 0)
      problem(pfad + ": bewirkt nichts (\"status\", \"ohne_id\" oder \"verzoegerung_ms\" angeben)");
    if (a.status && *a.status == 0) problem(o.pfad("status") + ": 0 ist kein Fehler");
    return a;
  }

  Ereignis ereignis(const Json& j, const std::string& pfad) {
    // aktion is read before any Objekt check, because it decides which keys are allowed. Every
    // action allows ms and aktion as well as its own keys.
    if (!j.is_object()) problem(pfad + ": Objekt erwartet");
    const auto aktion = j.find("aktion");
    if (aktion == j.end()) problem(feldPfad(pfad, "aktion") + " fehlt");
    const std::string name = text(*aktion, feldPfad(pfad, "aktion"));
    Ereignis e;

    // This helper serves the actions whose required target is "objekt"; the kind of object is
    // checked at the end.
    auto objektVerweis = [&](const Objekt& o, Verweis::Art art) {
      e.objekt = objektID(o.pflicht("objekt"), o.pfad("objekt"));
      verweise_.push_back({o.pfad("objekt"), e.objekt, art});
    };

    static const std::map<std::string, Ereignis::Art, std::less<>> kSchalter = {
        {"verschwindet", Ereignis::Art::verschwindet}, {"eingabe_an", Ereignis::Art::eingabeAn},
        {"eingabe_aus", Ereignis::Art::eingabeAus},    {"ausgabe_an", Ereignis::Art::ausgabeAn},
        {"ausgabe_aus", Ereignis::Art::ausgabeAus},
    };
    // All five switch actions name a process.
    if (auto it = kSchalter.find(name); it != kSchalter.end()) {
      Objekt o(j, pfad, {"ms", "aktion", "objekt"});
      e.art = it->second;
      objektVerweis(o, Verweis::Art::prozess);
    } else if (name == "erscheint") {
      Objekt o(j, pfad, {"ms", "aktion", "prozess"});
      e.art = Ereignis::Art::erscheint;
      // The process is read in full and its id defined, so a later action may name it and an id
      // already used elsewhere fails.
      e.prozess = prozess(o.pflicht("prozess"), o.pfad("prozess"));
    } else if (name == "standard_ausgabe") {
      Objekt o(j, pfad, {"ms", "aktion", "geraet"});
      e.art = Ereignis::Art::standardAusgabe;
      const Json& g = o.pflicht("geraet");
      // 0 clears the default output, as it does at the top level.
      if (g.is_number_integer() && g.get<std::int64_t>() == 0) {
        e.objekt = kAudioObjectUnknown;
      } else {
        e.objekt = objektID(g, o.pfad("geraet"));
        verweise_.push_back({o.pfad("geraet"), e.objekt, Verweis::Art::geraet});
      }
    } else if (name == "benachrichtigung") {
      Objekt o(j, pfad, {"ms", "aktion", "objekt", "eigenschaft"});
      e.art = Ereignis::Art::benachrichtigung;
      // The target defaults to the system object, and an explicit 1 keeps that default.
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
      // At least one of audio and bildschirm must be given.
      if (!e.audio && !e.bildschirm) problem(pfad + ": \"audio\" oder \"bildschirm\" fehlt");
    } else if (name == "geraet_erscheint") {
      Objekt o(j, pfad, {"ms", "aktion", "neues_geraet"});
      e.art = Ereignis::Art::geraetErscheint;
      // The new device's id is defined and can be named by later rate or geraet_verschwindet
      // actions.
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
      // amAnfang is false, so a started process may reuse a pid already listed in the table.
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
    // ms is required for every action. It is read after the key check, so unknown keys are
    // reported first.
    const auto ms = j.find("ms");
    if (ms == j.end()) problem(feldPfad(pfad, "ms") + " fehlt");
    e.ms = millisekunden(*ms, feldPfad(pfad, "ms"));
    return e;
  }

  // ---- cross references ----------------------------------------------------

  struct Verweis {
    // prozess needs an id defined by a process entry, geraet one defined by a device, and beliebig
    // any defined process, device or tap.
    enum class Art { prozess, geraet, beliebig };
    std::string pfad;
    AudioObjectID objekt;
    Art art;
  };

  // Each id may be defined once across processes, devices and taps; the error names both paths.
  void definiere(AudioObjectID objekt, const std::string& pfad) {
    auto [it, neu] = definitionen_.emplace(objekt, pfad);
    if (!neu) problem(pfad + ": Objekt " + std::to_string(objekt) + " gibt es schon (" + it->second + ")");
  }

  void pruefeVerweise(const Szenario& s) {
    // Channels and buffers exist only as the tap format makes them.
    const std::uint32_t kanaele = s.tapFormat.kanaele;
    // A channel index must be below kanaele; for example, 2 channels allow indices 0 and 1.
    for (const auto& [pfad, k] : kanalVerweise_)
      if (k >= kanaele)
        problem(pfad + ": Kanal " + std::to_string(k) + ", aber tap_format hat " + std::to_string(kanaele) +
                " Kanäle (gezählt ab 0)");
    // An interleaved format has one buffer, otherwise there is one buffer per channel with at
    // least one. With 2 channels, non-interleaved allows buffers 0 and 1, while interleaved allows
    // only 0.
    const std::uint32_t puffer = s.tapFormat.verschachtelt ? 1 : std::max<std::uint32_t>(kanaele, 1);
    for (const auto& [pfad, p] : pufferVerweise_)
      if (p >= puffer)
        problem(pfad + ": Puffer " + std::to_string(p) + ", aber die Pufferliste hat " + std::to_string(puffer) +
                " Puffer (gezählt ab 0)");
    // The default output is checked only against the initial geraete, not against devices that
    // appear later.
    if (s.standardAusgabe && *s.standardAusgabe != kAudioObjectUnknown) {
      const bool bekannt = std::any_of(s.geraete.begin(), s.geraete.end(),
                                       [&](const Geraet& g) { return g.objekt == *s.standardAusgabe; });
      if (!bekannt) problem("standard_ausgabe: kein Gerät mit Objekt " + std::to_string(*s.standardAusgabe) + " in geraete");
    }
    // References are checked in the order they were recorded, and the first one that fails is
    // reported.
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

  // The directory of the scenario name, empty when the name has no directory part.
  std::filesystem::path basis_;
  // Maps each id to the path of its definition, which the duplicate error quotes.
  std::map<AudioObjectID, std::string> definitionen_;
  std::set<AudioObjectID> prozessObjekte_;
  std::set<AudioObjectID> geraeteObjekte_;
  // Holds only the pids of the initial table, for its uniqueness check.
  std::set<pid_t> tabellenPIDs_;
  std::vector<Verweis> verweise_;
  std::vector<std::pair<std::string, std::uint32_t>> kanalVerweise_;
  std::vector<std::pair<std::string, std::uint32_t>> pufferVerweise_;
};

// ---- parsing ----------------------------------------------------------------

// "Zeile L, Spalte C" of the byte at 1-based offset `byte`.
std::string stelle(const std::string& text, std::size_t byte) {
  const std::size_t ende = std::min(byte == 0 ? 0 : byte - 1, text.size());
  std::size_t zeile = 1, anfang = 0;
  for (std::size_t i = 0; i < ende; ++i)
    if (text[i] == '\n') {
      ++zeile;
      anfang = i + 1;
    }
  return "Zeile " + std::to_string(zeile) + ", Spalte " + std::to_string(ende - anfang + 1);
}

// The library's own words after its position prefix.
std::string grund(const nlohmann::json::parse_error& e) {
  // Returns the text after "column …: " when that is found, otherwise the text after the first "]
  // ", otherwise the whole message.
  std::string w = e.what();
  const auto spalte = w.find("column ");
  if (spalte != std::string::npos) {
    const auto doppelpunkt = w.find(": ", spalte);
    if (doppelpunkt != std::string::npos) return w.substr(doppelpunkt + 2);
  }
  const auto klammer = w.find("] ");
  return klammer == std::string::npos ? w : w.substr(klammer + 2);
}

// A type of its own, thrown from the parse callback, so it can be caught apart from the library's
// exceptions.
struct DoppelterSchluessel {
  std::string schluessel;
};

CoreAudioFehler szenarioFehler(const std::string& name, std::string hinweis) {
  return CoreAudioFehler("Szenario " + name, std::nullopt, "simulation", std::move(hinweis));
}

}  // namespace

// Parse errors and content errors are reported in two separate stages. name is used in every
// message and also serves as the base for relative sound paths.
Ergebnis<Szenario> szenarioAusJSON(const std::string& text, const std::string& name) {
  Json wurzel;
  try {
    // A key given twice would silently keep one value; the callback refuses it.
    std::vector<std::set<std::string>> offen;
    // Each open object gets a key set, and a key is checked only against the innermost object, so
    // the same key in nested objects is allowed.
    Json::parser_callback_t pruefer = [&offen](int, Json::parse_event_t ereignis, Json& wert) {
      if (ereignis == Json::parse_event_t::object_start) {
        offen.emplace_back();
      } else if (ereignis == Json::parse_event_t::object_end) {
        if (!offen.empty()) offen.pop_back();
      } else if (ereignis == Json::parse_event_t::key && !offen.empty()) {
        // Throwing from the callback aborts the parse, and the catch below handles it.
        if (!offen.back().insert(wert.get<std::string>()).second) throw DoppelterSchluessel{wert.get<std::string>()};
      }
      return true;
    };
    wurzel = Json::parse(text, pruefer);
  } catch (const nlohmann::json::parse_error& e) {
    return szenarioFehler(name, stelle(text, e.byte) + ": kein gültiges JSON (" + grund(e) + ")");
  } catch (const DoppelterSchluessel& d) {
    return szenarioFehler(name, "Schlüssel \"" + d.schluessel + "\" steht zweimal im selben Objekt");
  } catch (const nlohmann::json::exception& e) {
    return szenarioFehler(name, std::string("kein gültiges JSON (") + e.what() + ")");
  }

  try {
    // For a name without a directory, such as "a.json", the base is empty and sound paths stay as
    // given.
    Leser leser(std::filesystem::path(name).parent_path());
    Szenario s = leser.lesen(wurzel);
    s.name = name;
    return s;
  } catch (const Problem& p) {
    return szenarioFehler(name, p.text);
  } catch (const nlohmann::json::exception& e) {
    return szenarioFehler(name, e.what());
  } catch (const std::exception& e) {
    return szenarioFehler(name, e.what());
  }
}

Ergebnis<Szenario> szenarioLesen(const std::string& pfad) {
  struct stat info {};
  // stat runs first so a missing file and a directory each get their own message; other errno
  // values are reported with strerror.
  if (::stat(pfad.c_str(), &info) != 0) {
    const int fehler = errno;
    return szenarioFehler(pfad, fehler == ENOENT ? std::string("Datei nicht gefunden")
                                                 : "Datei nicht lesbar: " + std::string(std::strerror(fehler)));
  }
  if (S_ISDIR(info.st_mode)) return szenarioFehler(pfad, "ist ein Verzeichnis, keine Datei");
  // Binary mode keeps the bytes unchanged, so parse offsets match the text that stelle counts in.
  std::ifstream datei(pfad, std::ios::binary);
  if (!datei) return szenarioFehler(pfad, "Datei nicht lesbar: " + std::string(std::strerror(errno)));
  std::string text((std::istreambuf_iterator<char>(datei)), std::istreambuf_iterator<char>());
  if (datei.bad()) return szenarioFehler(pfad, "Datei nicht lesbar");
  return szenarioAusJSON(text, pfad);
}

}  // namespace zavren::simulation
