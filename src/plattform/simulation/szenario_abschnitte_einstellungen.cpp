// The scenario's settings: the tap format, the pace and faults of the
// input procedures, the removal delays and the consent service.
#include "plattform/simulation/szenario_abschnitte.h"

#include <limits>
#include <map>

namespace zavren::simulation::leser {

// Starts from TapFormat's defaults and overrides only the keys present, so an empty object gives
// 32-bit float, stereo, interleaved.
TapFormat Abschnittsleser::tapFormat(const Json& j, const std::string& pfad) {
  Objekt o(j, pfad, {"format_id", "bits", "gleitkomma", "kanaele", "verschachtelt", "flags", "rate"});
  TapFormat f;
  if (const Json* w = o.feld("format_id")) f.formatID = viererWert(*w, o.pfad("format_id"), "lpcm");
  if (const Json* w = o.feld("bits")) {
    const auto bits = ganzeZahl(*w, o.pfad("bits"), 8, 64);
    // Bits run from 8 to 64 in steps of 8, so the bits / 8 in beschreibung is exact; 24 passes and
    // 20 fails.
    if (bits % 8 != 0) problem(o.pfad("bits") + ": ein Vielfaches von 8 erwartet");
    f.bits = static_cast<std::uint32_t>(bits);
  }
  o.optional("gleitkomma", f.gleitkomma, wahrheit);
  // Zero channels are accepted here; pruefeVerweise then rejects every channel reference.
  if (const Json* w = o.feld("kanaele")) f.kanaele = static_cast<std::uint32_t>(ganzeZahl(*w, o.pfad("kanaele"), 0, 64));
  o.optional("verschachtelt", f.verschachtelt, wahrheit);
  // Any 32-bit value is taken as it is, and beschreibung uses it in place of the derived flags.
  if (const Json* w = o.feld("flags"))
    f.flags = static_cast<std::uint32_t>(ganzeZahl(*w, o.pfad("flags"), 0, std::numeric_limits<std::uint32_t>::max()));
  // When absent, rate stays nullopt, so the tap follows the output device's rate.
  if (const Json* w = o.feld("rate")) f.rate = positiveZahl(*w, o.pfad("rate"));
  return f;
}

IOEinstellungen Abschnittsleser::io(const Json& j, const std::string& pfad) {
  Objekt o(j, pfad, {"frames", "hostzeit_gueltig", "drift_ppm", "jitter_ms", "abweichungen"});
  IOEinstellungen e;
  if (const Json* w = o.feld("frames")) e.frames = static_cast<std::uint32_t>(ganzeZahl(*w, o.pfad("frames"), 1, 65536));
  o.optional("hostzeit_gueltig", e.hostzeitGueltig, wahrheit);
  if (const Json* w = o.feld("drift_ppm")) {
    e.driftPpm = zahl(*w, o.pfad("drift_ppm"));
    // The test is written as a negation so that a value failing both comparisons, such as NaN, is
    // rejected along with the bounds themselves.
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

// Reads one buffer deviation. art is required, and puffer and anzahl are each allowed only for the
// kinds they apply to, so a key that would be ignored fails instead.
PufferAbweichung Abschnittsleser::abweichung(const Json& j, const std::string& pfad) {
  using A = PufferAbweichung::Art;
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
  // When absent, jede stays 1 and the deviation acts on every call; a value of 3 acts on calls 3,
  // 6, 9 and so on.
  if (const Json* w = o.feld("jede")) a.jede = static_cast<std::uint32_t>(ganzeZahl(*w, o.pfad("jede"), 1, 1000000));
  const bool listenweit = a.art == A::ohneListe || a.art == A::ohnePuffer;
  if (const Json* w = o.feld("puffer")) {
    if (listenweit) problem(o.pfad("puffer") + ": gilt nicht für \"" + name + "\", die ganze Liste");
    // Only 0 to 63 is checked here. The real bound, the buffer count of the tap format, is checked
    // later through pufferVerweise_, because this reader has no access to the scenario's tap
    // format.
    a.puffer = static_cast<std::uint32_t>(ganzeZahl(*w, o.pfad("puffer"), 0, 63));
    pufferVerweise_.push_back({o.pfad("puffer"), *a.puffer});
  }
  const bool mitAnzahl = a.art == A::framesMehr || a.art == A::framesWeniger || a.art == A::bytesMehr;
  // anzahl is required for frames_mehr, frames_weniger and bytes_mehr and forbidden for the
  // others. For example, {"art": "frames_weniger"} alone fails as missing anzahl, and "ohne_daten"
  // with an anzahl fails too.
  if (const Json* w = o.feld("anzahl")) {
    if (!mitAnzahl) problem(o.pfad("anzahl") + ": gilt nur für frames_mehr, frames_weniger und bytes_mehr");
    a.anzahl = static_cast<std::uint32_t>(ganzeZahl(*w, o.pfad("anzahl"), 1, 65536));
  } else if (mitAnzahl) {
    problem(o.pfad("anzahl") + " fehlt");
  }
  return a;
}

// Absent delays keep 0, so destroyed taps and aggregate devices leave their lists at once.
Abbau Abschnittsleser::abbau(const Json& j, const std::string& pfad) {
  Objekt o(j, pfad, {"tap_verzoegerung_ms", "geraet_verzoegerung_ms"});
  Abbau a;
  o.optional("tap_verzoegerung_ms", a.tapVerzoegerungMs, millisekunden);
  o.optional("geraet_verzoegerung_ms", a.geraetVerzoegerungMs, millisekunden);
  return a;
}

std::int32_t Abschnittsleser::preflight(const Json& j, const std::string& pfad) {
  // Accepts the full int32 range and does not restrict the value to particular answers.
  return static_cast<std::int32_t>(
      ganzeZahl(j, pfad, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Without an anfrage key the default request stays: it answers at once and sets the audio
// preflight to 0. When anfrage is given as an object, audio and bildschirm start absent, so a
// request without them leaves both preflight answers unchanged.
Zustimmung Abschnittsleser::zustimmung(const Json& j, const std::string& pfad) {
  Objekt o(j, pfad, {"vorhanden", "preflight_vorhanden", "anfrage_vorhanden", "bildschirm", "audio", "anfrage"});
  Zustimmung z;
  o.optional("vorhanden", z.vorhanden, wahrheit);
  o.optional("preflight_vorhanden", z.preflightVorhanden, wahrheit);
  o.optional("anfrage_vorhanden", z.anfrageVorhanden, wahrheit);
  o.optional("bildschirm", z.bildschirm, preflight);
  o.optional("audio", z.audio, preflight);
  if (const Json* a = o.feld("anfrage")) {
    // Only the exact string "nie" makes the request never answer. Any other string, such as
    // "immer", falls through to the object check and fails.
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

}  // namespace zavren::simulation::leser
