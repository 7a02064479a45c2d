#include "watch/mikrofon_erkennung.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>
#include <utility>

#include "cli/haupt_bundle.h"
#include "coreaudio/abstammung.h"
#include "output/ausgabe.h"
#include "output/json.h"

namespace zavren {

namespace {

void zahlAnhaengen(std::int64_t zahl, std::string& ziel) {
  char puffer[24];
  auto [ende, fehler] = std::to_chars(puffer, puffer + sizeof puffer, zahl);
  (void)fehler;  // 24 characters hold every 64-bit value
  ziel.append(puffer, ende);
}

void textOderNullAnhaengen(const std::optional<std::string>& text, std::string& ziel) {
  if (text) JSON::schreibeText(*text, ziel);
  else ziel += "null";
}

bool beginntMit(const std::string& text, const std::string& praefix) {
  return std::string_view(text).substr(0, praefix.size()) == praefix;
}

}  // namespace

MikrofonErkennung::MikrofonErkennung(AudioHAL& hal, ProzessIdentitaet& identitaet, std::int64_t intervallMs,
                                     const std::vector<pid_t>& ignoriertePIDs,
                                     std::vector<std::string> ignoriertePraefixe,
                                     std::function<void(std::int32_t)> beiAbbruch)
    : hal_(hal),
      identitaet_(identitaet),
      intervallMs_(intervallMs),
      ignoriertePIDs_(ignoriertePIDs.begin(), ignoriertePIDs.end()),
      ignoriertePraefixe_(std::move(ignoriertePraefixe)),
      eigenePID_(::getpid()),
      eigenerPfad_(ausfuehrbarerPfad(identitaet_, eigenePID_)),
      eigenesBundle_(hauptBundleKennung()),
      beiAbbruch_(std::move(beiAbbruch)) {}

Ergebnis<void> MikrofonErkennung::starten() {
  if (auto erste = abfragenUndMelden(); !erste) return erste;
  // The first line could not be written: the ending is already requested,
  // and a timer would only poll into a broken descriptor until it runs.
  if (abgebrochen_) return {};

  using std::chrono::milliseconds;
  const auto intervall = milliseconds(intervallMs_);
  timer_ = dispatch::source_timer(dispatch::get_main_queue(), intervall, intervall,
                                  milliseconds(spielraumMs(intervallMs_)),
                                  [schwach = weak_from_this()] {
                                    if (auto erkennung = schwach.lock()) erkennung->timerSchritt();
                                  });
  return {};
}

void MikrofonErkennung::stoppen() {
  if (timer_) dispatch::source_cancel(timer_);
  timer_.reset();
}

void MikrofonErkennung::abbrechen(std::int32_t code) {
  stoppen();
  if (abgebrochen_) return;
  abgebrochen_ = true;
  if (beiAbbruch_) beiAbbruch_(code);
}

void MikrofonErkennung::timerSchritt() {
  // A tick that was already queued when the watcher gave up does nothing.
  if (abgebrochen_) return;
  auto ergebnis = abfragenUndMelden();
  if (ergebnis) {
    fehlerInFolge_ = 0;
    return;
  }
  ++fehlerInFolge_;
  if (fehlerInFolge_ < maximaleFehlerInFolge) return;
  const auto& fehler = ergebnis.fehler();
  const std::string code = fehler.code.empty() ? std::string("core_audio") : fehler.code;
  Ausgabe::stdout(
      Ausgabe::fehler(code, fehler.description() + " (" + std::to_string(fehlerInFolge_) + "\u00D7 in Folge)"));
  abbrechen(2);
}

Ergebnis<void> MikrofonErkennung::abfragenUndMelden() {
  auto schnappschuss = audioProzesse(hal_);
  if (!schnappschuss) return schnappschuss.fehler();
  ++abfrageNummer_;

  for (const auto& text : schnappschuss->uebersprungen) {
    if (gemeldeteWarnungen_.insert(text).second)
      Ausgabe::stderr(Ausgabe::warnung("core_audio", "Prozess übersprungen: " + text));
  }

  eintraege_.clear();
  const auto& prozesse = schnappschuss->prozesse;
  for (std::size_t i = 0; i < prozesse.size(); ++i) {
    const AudioProzess& prozess = prozesse[i];
    if (!prozess.eingabeAktiv) continue;

    // The process object is part of the key: a pid that a new process took
    // over between two polls comes with a new object, and must not inherit
    // the origin of the process that had it before, nor its parents.
    schluessel_.clear();
    zahlAnhaengen(prozess.pid, schluessel_);
    schluessel_ += '|';
    zahlAnhaengen(prozess.objekt, schluessel_);
    schluessel_ += '|';
    if (prozess.bundle) schluessel_ += *prozess.bundle;

    auto treffer = herkunftCache_.find(schluessel_);
    if (treffer == herkunftCache_.end())
      treffer = herkunftCache_
                    .emplace(schluessel_, CacheEintrag{appHerkunft(identitaet_, prozess.pid, prozess.bundle),
                                                       stammtAb(identitaet_, prozess.pid, ignoriertePIDs_), 0})
                    .first;
    // Marks the key active in this poll; dropped processes stay cached too.
    treffer->second.zuletztAktiv = abfrageNummer_;

    if (verworfen(prozess, treffer->second)) continue;
    eintraege_.push_back(Eintrag{i, &prozess, &treffer->second.herkunft});
  }

  // Only keys of this poll survive; the entries above point into those.
  std::erase_if(herkunftCache_, [&](const auto& paar) { return paar.second.zuletztAktiv != abfrageNummer_; });

  // By pid, equal pids in snapshot order (the index makes the order total,
  // so an unstable sort that needs no buffer gives the stable result).
  std::sort(eintraege_.begin(), eintraege_.end(), [](const Eintrag& a, const Eintrag& b) {
    return a.prozess->pid != b.prozess->pid ? a.prozess->pid < b.prozess->pid : a.index < b.index;
  });

  zeileBauen();
  if (letzteZeile_ && *letzteZeile_ == zeile_) return {};
  letzteZeile_ = zeile_;
  zeile_ += '\n';
  if (!schreibeAlles(1, zeile_.data(), static_cast<std::int64_t>(zeile_.size()))) abbrechen(0);
  return {};
}

bool MikrofonErkennung::verworfen(const AudioProzess& prozess, const CacheEintrag& eintrag) const {
  const AppHerkunft& herkunft = eintrag.herkunft;
  if (prozess.pid == eigenePID_) return true;
  if (ignoriertePIDs_.contains(prozess.pid)) return true;
  if (herkunft.appPID && ignoriertePIDs_.contains(*herkunft.appPID)) return true;
  if (eintrag.nachkomme) return true;
  if (prozess.bundle && ignoriertesBundle(*prozess.bundle)) return true;
  if (herkunft.appBundle && ignoriertesBundle(*herkunft.appBundle)) return true;
  if (eigenerPfad_) {
    // Another running instance of this very executable.
    auto pfad = ausfuehrbarerPfad(identitaet_, prozess.pid);
    if (pfad && *pfad == *eigenerPfad_) return true;
  }
  return false;
}

bool MikrofonErkennung::ignoriertesBundle(const std::string& kennung) const {
  if (eigenesBundle_ && beginntMit(kennung, *eigenesBundle_)) return true;
  return std::any_of(ignoriertePraefixe_.begin(), ignoriertePraefixe_.end(),
                     [&](const std::string& praefix) { return beginntMit(kennung, praefix); });
}

// The same bytes as the JSON value
// {"art":"mikrofon","prozesse":[{"pid":..,"bundle":..,"name":..,"app_bundle":..},..]}
// serialised compactly, written straight into a reused buffer.
void MikrofonErkennung::zeileBauen() {
  zeile_.clear();
  zeile_ += R"({"art":"mikrofon","prozesse":[)";
  bool erster = true;
  for (const Eintrag& e : eintraege_) {
    if (!erster) zeile_ += ',';
    erster = false;
    zeile_ += R"({"pid":)";
    zahlAnhaengen(e.prozess->pid, zeile_);
    zeile_ += R"(,"bundle":)";
    textOderNullAnhaengen(e.prozess->bundle, zeile_);
    zeile_ += R"(,"name":)";
    JSON::schreibeText(e.herkunft->name, zeile_);
    zeile_ += R"(,"app_bundle":)";
    textOderNullAnhaengen(e.herkunft->appBundle, zeile_);
    zeile_ += '}';
  }
  zeile_ += "]}";
}

}  // namespace zavren
