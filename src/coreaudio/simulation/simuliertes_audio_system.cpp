/*
 * Simulates the platform audio hardware calls for property reads, listeners, process taps,
 * aggregate devices, input procedures, the host clock and capture consent, all driven by a
 * scenario. One mutex guards all object tables. Each seam call runs under that mutex, first
 * catches the scenario timeline up to the current time through nachholen, and only after unlocking
 * dispatches the listener notifications it collected. A timer thread, started by erzeugen and
 * joined by the destructor, wakes at the next due event, removal or consent answer and does the
 * same catch-up. Time is either steady-clock milliseconds since construction or a hand-set clock
 * moved by zeitSetzen and vorspulen.
 */
#include "coreaudio/simulation/simuliertes_audio_system.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "coreaudio/eigenschafts_antwort.h"
#include "coreaudio/simulation/host_uhr.h"
#include "coreaudio/simulation/io_faden.h"
#include "coreaudio/simulation/ton_quelle.h"

namespace zavren::simulation {

namespace {

// Sentinel meaning "nothing pending". It is the value of naechsteEntfernungMs_ when no destroyed
// object awaits removal, and it tells the timer thread to wait without a deadline.
constexpr std::int64_t kNie = std::numeric_limits<std::int64_t>::max();

// Input procedure ids are numbers dressed as the seam's opaque handle; no
// object lives behind them.
AudioDeviceIOProcID alsHandle(std::uintptr_t nummer) { return reinterpret_cast<AudioDeviceIOProcID>(nummer); }
// Reverses alsHandle, giving back the key that ioProcs_ is indexed by.
std::uintptr_t ausHandle(AudioDeviceIOProcID handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// Compares byte by byte after toupper on the unsigned value, so "ab-1" and "AB-1" match. Strings
// of different length never match. Tap UIDs are compared this way everywhere; aggregate UIDs are
// not.
bool gleichOhneGross(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Erase-remove drops every occurrence of the id and keeps the others in their order, which is the
// order the list properties report.
void entferne(std::vector<AudioObjectID>& reihe, AudioObjectID objekt) {
  reihe.erase(std::remove(reihe.begin(), reihe.end(), objekt), reihe.end());
}

}  // namespace

// ---- creation -----------------------------------------------------------------

SimuliertesAudioSystem::SimuliertesAudioSystem(Szenario szenario, Optionen optionen)
    : szenario_(std::move(szenario)),
      optionen_(optionen),
      startNanos_(monotonNanos()),
      startUhr_(std::chrono::steady_clock::now()) {
  // Tracks the largest id the scenario uses. This includes processes and devices that only appear
  // later in the timeline, so ids handed out through the seam can never collide with them.
  AudioObjectID groessteID = 0;
  auto merke = [&groessteID](AudioObjectID id) { groessteID = std::max(groessteID, id); };

  for (const auto& p : szenario_.prozesse) {
    // On a duplicate id the first entry wins. Its place in prozessReihe_ fixes the order of the
    // process list and of PID lookup.
    if (prozesse_.count(p.objekt)) continue;  // the reader refuses this; code-built scenarios keep the first
    prozesse_[p.objekt] =
        ProzessZustand{p.pid, p.bundle, p.eingabe, p.ausgabe, std::make_shared<const std::vector<Ton>>(p.toene)};
    prozessReihe_.push_back(p.objekt);
    merke(p.objekt);
  }
  for (const auto& g : szenario_.geraete) {
    if (geraete_.count(g.objekt)) continue;
    GeraetZustand z;
    z.uid = g.uid;
    z.rate = g.rate;
    geraete_[g.objekt] = std::move(z);
    geraeteReihe_.push_back(g.objekt);
    merke(g.objekt);
  }
  // Set before the taps are built because standardRate reads it. Falls back to the first listed
  // device, or to kAudioObjectUnknown when there are no devices.
  standardAusgabe_ = szenario_.standardAusgabe.value_or(
      szenario_.geraete.empty() ? AudioObjectID{kAudioObjectUnknown} : szenario_.geraete.front().objekt);
  for (const auto& t : szenario_.taps) {
    if (taps_.count(t.objekt)) continue;
    TapZustand z;
    z.uid = t.uid;
    z.beschreibung.UUID = t.uid;
    // vomSzenario taps are ones no seam call created. They cannot be destroyed, are left out of
    // taps(), are not matched by jederTap read faults, and keep their format when a rate changes.
    z.format = szenario_.tapFormat.beschreibung(standardRate());
    z.vomSzenario = true;
    taps_[t.objekt] = std::move(z);
    tapReihe_.push_back(t.objekt);
    merke(t.objekt);
  }
  zeitplan_ = szenario_.zeitplan;
  // The sort is stable, so events with the same ms apply in the order the scenario lists them. For
  // example, an "appears" listed before an "input on" at 100 ms is applied first.
  std::stable_sort(zeitplan_.begin(), zeitplan_.end(),
                   [](const Ereignis& a, const Ereignis& b) { return a.ms < b.ms; });
  for (const auto& e : zeitplan_) {
    if (e.prozess) merke(e.prozess->objekt);
    if (e.geraet) merke(e.geraet->objekt);
  }
  // Objects made through the seam get ids no scenario object can have.
  naechsteID_ = std::max<AudioObjectID>(999, groessteID) + 1;

  bildschirm_ = szenario_.zustimmung.bildschirm;
  audio_ = szenario_.zustimmung.audio;
  // One hit counter per read fault, index-aligned with szenario_.lesefehler, so skip and count
  // windows work per fault.
  lesefehlerTreffer_.assign(szenario_.lesefehler.size(), 0);
}

std::shared_ptr<SimuliertesAudioSystem> SimuliertesAudioSystem::erzeugen(Szenario szenario) {
  return erzeugen(std::move(szenario), Optionen{});
}

std::shared_ptr<SimuliertesAudioSystem> SimuliertesAudioSystem::erzeugen(Szenario szenario, Optionen optionen) {
  std::shared_ptr<SimuliertesAudioSystem> system(new SimuliertesAudioSystem(std::move(szenario), optionen));
  // The thread holds the bare pointer; the destructor joins it first.
  system->zeitgeber_ = std::thread([roh = system.get()] { roh->zeitgeberLauf(); });
  return system;
}

// Stops the timer loop first: ende_ is set under the lock so the loop sees it after waking. The
// remaining input procedures are then taken out under the lock but destroyed without it, because
// their threads lock the mutex to mix.
SimuliertesAudioSystem::~SimuliertesAudioSystem() {
  {
    std::lock_guard sperre(mutex_);
    ende_ = true;
  }
  zeitgeberWecker_.notify_all();
  if (zeitgeber_.joinable()) zeitgeber_.join();
  std::map<std::uintptr_t, std::shared_ptr<IOFaden>> uebrig;
  {
    std::lock_guard sperre(mutex_);
    uebrig.swap(ioProcs_);
  }
  for (auto& [nummer, proc] : uebrig) proc->zerstoeren();
}

// ---- time and the timeline ------------------------------------------------------

std::int64_t SimuliertesAudioSystem::jetztUnterSperre() const {
  // Hand time only moves through zeitSetzen. Real time is whole milliseconds since construction.
  if (optionen_.handgesteuerteZeit) return handMs_;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startUhr_).count();
}

std::int64_t SimuliertesAudioSystem::jetztMs() const {
  std::lock_guard sperre(mutex_);
  return jetztUnterSperre();
}

// Does nothing unless time is hand-driven. Time never goes back: with handMs_ at 500,
// zeitSetzen(300) keeps 500. The wake-up lets the timer thread run any consent completions
// nachholen just queued, since this method does not run them itself.
void SimuliertesAudioSystem::zeitSetzen(std::int64_t ms) {
  if (!optionen_.handgesteuerteZeit) return;
  std::vector<Zustellung> zustellungen;
  {
    std::lock_guard sperre(mutex_);
    handMs_ = std::max(handMs_, ms);
    nachholen(handMs_, zustellungen);
  }
  zeitgeberWecker_.notify_all();
  zustellen(zustellungen);
}

// Adds to the hand clock and goes through zeitSetzen, so under real time it reads handMs_ but
// changes nothing.
void SimuliertesAudioSystem::vorspulen(std::int64_t ms) {
  std::int64_t ziel;
  {
    std::lock_guard sperre(mutex_);
    ziel = handMs_ + ms;
  }
  zeitSetzen(ziel);
}

// Needs the lock held. It applies due timeline events in order, answers due consent requests, and
// erases destroyed objects whose removal time has come. Notifications for all three are appended
// to aus.
void SimuliertesAudioSystem::nachholen(std::int64_t jetzt, std::vector<Zustellung>& aus) {
  while (naechstesEreignis_ < zeitplan_.size() && zeitplan_[naechstesEreignis_].ms <= jetzt)
    anwenden(zeitplan_[naechstesEreignis_++], aus);

  // Requests are answered earliest-due first. Each answer applies the scenario's configured
  // consent values. The completion is queued in abschluesse_ with true when audio_ is 0, and the
  // timer thread runs it outside the lock.
  if (!anfragen_.empty()) {
    bool beantwortet = false;
    for (;;) {
      auto faellig = std::min_element(anfragen_.begin(), anfragen_.end(), [](const auto& a, const auto& b) {
        return a.faelligMs < b.faelligMs;
      });
      if (faellig == anfragen_.end() || faellig->faelligMs > jetzt) break;
      const Anfrage& antwort = szenario_.zustimmung.anfrage;
      if (antwort.audio) audio_ = *antwort.audio;
      if (antwort.bildschirm) bildschirm_ = *antwort.bildschirm;
      abschluesse_.push_back([fertig = std::move(faellig->fertig), erlaubt = audio_ == 0] {
        if (fertig) fertig(erlaubt);
      });
      anfragen_.erase(faellig);
      beantwortet = true;
    }
    if (beantwortet) zeitgeberWecker_.notify_all();
  }

  // naechsteEntfernungMs_ is the earliest pending removal, rebuilt from the objects that remain
  // destroyed during this scan. For example, a tap destroyed at 100 ms with a 50 ms delay has
  // wegAbMs 150. At 120 it stays and the next removal becomes 150; at 150 it is erased and a
  // tap-list notification is queued.
  if (jetzt >= naechsteEntfernungMs_) {
    naechsteEntfernungMs_ = kNie;
    for (auto it = geraete_.begin(); it != geraete_.end();) {
      if (it->second.zerstoert && it->second.wegAbMs <= jetzt) {
        entferne(geraeteReihe_, it->first);
        it = geraete_.erase(it);
        melden(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, aus);
      } else {
        if (it->second.zerstoert) naechsteEntfernungMs_ = std::min(naechsteEntfernungMs_, it->second.wegAbMs);
        ++it;
      }
    }
    for (auto it = taps_.begin(); it != taps_.end();) {
      if (it->second.zerstoert && it->second.wegAbMs <= jetzt) {
        entferne(tapReihe_, it->first);
        it = taps_.erase(it);
        melden(kAudioObjectSystemObject, kAudioHardwarePropertyTapList, aus);
      } else {
        if (it->second.zerstoert) naechsteEntfernungMs_ = std::min(naechsteEntfernungMs_, it->second.wegAbMs);
        ++it;
      }
    }
  }
}

// Events naming an unknown object are ignored without a notification. Appear events for an id that
// already exists are ignored too.
void SimuliertesAudioSystem::anwenden(const Ereignis& e, std::vector<Zustellung>& aus) {
  using A = Ereignis::Art;
  auto prozess = prozesse_.find(e.objekt);
  const bool da = prozess != prozesse_.end();
  switch (e.art) {
    case A::erscheint:
      if (e.prozess && !prozesse_.count(e.prozess->objekt)) {
        const auto& p = *e.prozess;
        prozesse_[p.objekt] =
            ProzessZustand{p.pid, p.bundle, p.eingabe, p.ausgabe, std::make_shared<const std::vector<Ton>>(p.toene)};
        prozessReihe_.push_back(p.objekt);
        melden(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList, aus);
      }
      break;
    case A::verschwindet:
      if (da) {
        prozesse_.erase(prozess);
        entferne(prozessReihe_, e.objekt);
        melden(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList, aus);
      }
      break;
    case A::eingabeAn:
    case A::eingabeAus:
      if (da) {
        prozess->second.eingabe = e.art == A::eingabeAn;
        melden(e.objekt, kAudioProcessPropertyIsRunningInput, aus);
      }
      break;
    case A::ausgabeAn:
    case A::ausgabeAus:
      if (da) {
        prozess->second.ausgabe = e.art == A::ausgabeAn;
        melden(e.objekt, kAudioProcessPropertyIsRunningOutput, aus);
      }
      break;
    case A::standardAusgabe:
      // The id is not checked against the devices. standardRate falls back to 48000 when it names
      // no known device.
      standardAusgabe_ = e.objekt;
      melden(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, aus);
      break;
    case A::benachrichtigung:
      melden(e.objekt, e.eigenschaft, aus);
      break;
    case A::zustimmung:
      if (e.audio) audio_ = *e.audio;
      if (e.bildschirm) bildschirm_ = *e.bildschirm;
      break;
    case A::geraetErscheint:
      if (e.geraet && !geraete_.count(e.geraet->objekt)) {
        GeraetZustand z;
        z.uid = e.geraet->uid;
        z.rate = e.geraet->rate;
        geraete_[e.geraet->objekt] = std::move(z);
        geraeteReihe_.push_back(e.geraet->objekt);
        melden(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, aus);
      }
      break;
    case A::geraetVerschwindet:
      // Aggregates are not removed by the timeline; only AudioHardwareDestroyAggregateDevice
      // removes them.
      if (auto g = geraete_.find(e.objekt); g != geraete_.end() && !g->second.aggregat) {
        geraete_.erase(g);
        entferne(geraeteReihe_, e.objekt);
        melden(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, aus);
      }
      break;
    case A::rate:
      rateAendern(e.objekt, e.rate, aus);
      break;
    case A::prozessStartet:
    case A::prozessEndet:
      break;  // the process table's own events (SimulierteIdentitaet)
  }
}

// Ignores unknown devices, aggregates and rates of zero or below. The new rate spreads to every
// live aggregate that follows this device (folgt is the default output when the aggregate was
// made). Their seam-made taps are re-formatted and their input procedures retimed. For example,
// device 2 going from 44100 to 48000 notifies 2, each following aggregate, and each matched tap.
void SimuliertesAudioSystem::rateAendern(AudioObjectID geraet, double rate, std::vector<Zustellung>& aus) {
  auto g = geraete_.find(geraet);
  if (g == geraete_.end() || g->second.aggregat || rate <= 0) return;
  g->second.rate = rate;
  melden(geraet, kAudioDevicePropertyNominalSampleRate, aus);
  for (auto& [id, aggregat] : geraete_) {
    if (!aggregat.aggregat || aggregat.zerstoert || aggregat.folgt != geraet) continue;
    aggregat.rate = rate;
    melden(id, kAudioDevicePropertyNominalSampleRate, aus);
    for (const auto& uid : aggregat.tapUIDs) {
      for (auto& [tapID, tap] : taps_) {
        if (tap.vomSzenario || tap.zerstoert || !gleichOhneGross(tap.uid, uid)) continue;
        tap.format = szenario_.tapFormat.beschreibung(rate);
        melden(tapID, kAudioTapPropertyFormat, aus);
      }
    }
    // The procedures change pace without a lock of their own being taken.
    for (const auto& [nummer, proc] : ioProcs_)
      if (proc->geraet() == id) proc->rateSetzen(rate);
  }
}

// Matches object and selector only, so a listener hears a change whatever scope and element it
// registered with. Duplicate registrations each get a delivery.
void SimuliertesAudioSystem::melden(AudioObjectID objekt, AudioObjectPropertySelector selektor,
                                    std::vector<Zustellung>& aus) {
  for (const auto& l : listener_)
    if (l.objekt == objekt && l.adresse.mSelector == selektor) aus.push_back({l.queue, l.block, l.adresse});
}

// Each delivery runs asynchronously on the listener's queue with one address. Callers invoke this
// after unlocking, so a block may call back into the system.
void SimuliertesAudioSystem::zustellen(const std::vector<Zustellung>& zustellungen) {
  for (const auto& z : zustellungen)
    dispatch::async(z.queue, [block = z.block, adresse = z.adresse] { (*block)(1, &adresse); });
}

// The shared frame for seam calls: lock, catch up to now, run the step with that same time,
// unlock, then deliver. The step therefore always sees state already brought up to date.
template <class Schritt>
OSStatus SimuliertesAudioSystem::mitZustand(Schritt&& schritt) {
  std::vector<Zustellung> zustellungen;
  OSStatus status;
  {
    std::lock_guard sperre(mutex_);
    const std::int64_t jetzt = jetztUnterSperre();
    nachholen(jetzt, zustellungen);
    status = schritt(jetzt, zustellungen);
  }
  zustellen(zustellungen);
  return status;
}

// Holds the lock except while delivering and waiting. After delivering it loops again without
// waiting, because more may have become due meanwhile.
void SimuliertesAudioSystem::zeitgeberLauf() {
  std::unique_lock sperre(mutex_);
  std::vector<Zustellung> zustellungen;
  std::vector<std::function<void()>> faellig;
  while (!ende_) {
    nachholen(jetztUnterSperre(), zustellungen);
    faellig.swap(abschluesse_);
    if (!zustellungen.empty() || !faellig.empty()) {
      sperre.unlock();
      zustellen(zustellungen);
      for (auto& f : faellig) f();
      zustellungen.clear();
      faellig.clear();
      sperre.lock();
      continue;
    }
    // The deadline is the earliest of the next removal, the next timeline event and the earliest
    // consent request. Under hand time it waits for a notify from zeitSetzen, anfragen or a
    // destroy instead.
    std::int64_t naechster = naechsteEntfernungMs_;
    if (naechstesEreignis_ < zeitplan_.size()) naechster = std::min(naechster, zeitplan_[naechstesEreignis_].ms);
    for (const auto& a : anfragen_) naechster = std::min(naechster, a.faelligMs);
    if (optionen_.handgesteuerteZeit || naechster == kNie) {
      zeitgeberWecker_.wait(sperre);
    } else {
      zeitgeberWecker_.wait_until(sperre, startUhr_ + std::chrono::milliseconds(naechster));
    }
  }
}

// ---- property reads ---------------------------------------------------------------

SimuliertesAudioSystem::Art SimuliertesAudioSystem::artVon(AudioObjectID objekt) const {
  // Destroyed devices and taps still resolve here until nachholen erases them, so reads and
  // listener registration on them keep working during the removal delay.
  if (objekt == kAudioObjectSystemObject) return Art::system;
  if (prozesse_.count(objekt)) return Art::prozess;
  if (auto g = geraete_.find(objekt); g != geraete_.end()) return g->second.aggregat ? Art::aggregat : Art::geraet;
  if (taps_.count(objekt)) return Art::tap;
  return Art::keins;
}

// Returns the first matching fault in scenario order; a match stops the scan, so later faults are
// not counted for that read. Example: with auslassen 2 and anzahl 1, hits 1 and 2 pass, hit 3
// fails, and hits 4 onward pass. The vonMs to bisMs window is half-open.
const Lesefehler* SimuliertesAudioSystem::lesefehlerFuer(AudioObjectID objekt, Art art,
                                                         AudioObjectPropertySelector selektor, bool groessenAbfrage,
                                                         std::int64_t jetzt) {
  for (std::size_t i = 0; i < szenario_.lesefehler.size(); ++i) {
    const Lesefehler& l = szenario_.lesefehler[i];
    bool trifft = false;
    switch (l.ziel) {
      case Lesefehler::Ziel::objekt:
        trifft = l.objekt == objekt;
        break;
      case Lesefehler::Ziel::jederTap:
        // art being tap guarantees the entry exists, so at cannot throw here.
        trifft = art == Art::tap && !taps_.at(objekt).vomSzenario;
        break;
      case Lesefehler::Ziel::jedesAggregat:
        trifft = art == Art::aggregat;
        break;
    }
    if (!trifft || l.eigenschaft != selektor) continue;
    if ((l.abfrage == Abfrage::groesse && !groessenAbfrage) || (l.abfrage == Abfrage::daten && groessenAbfrage))
      continue;
    if ((l.vonMs && jetzt < *l.vonMs) || (l.bisMs && jetzt >= *l.bisMs)) continue;
    // Every matching read counts; the first `auslassen` pass.
    const std::uint64_t treffer = ++lesefehlerTreffer_[i];
    if (treffer <= l.auslassen) continue;
    if (l.anzahl && treffer - l.auslassen > *l.anzahl) continue;
    return &l;
  }
  return nullptr;
}

// The 48000 fallback also covers a default output that was never known or has been removed.
double SimuliertesAudioSystem::standardRate() const {
  auto g = geraete_.find(standardAusgabe_);
  return g == geraete_.end() ? 48000.0 : g->second.rate;
}

// Skips destroyed taps, and returns the first match in id order.
const SimuliertesAudioSystem::TapZustand* SimuliertesAudioSystem::tapMitUID(const std::string& uid) const {
  for (const auto& [objekt, tap] : taps_)
    if (!tap.zerstoert && gleichOhneGross(tap.uid, uid)) return &tap;
  return nullptr;
}

// Runs under the lock inside mitZustand. Only the global scope and main element exist. The answer
// is built first, so unsupported properties fail before any read fault is looked up. A fault's
// status overrides the answer, and its groesse is handed on as a wrong size.
OSStatus SimuliertesAudioSystem::lesen(bool nurGroesse, AudioObjectID objekt, const AudioObjectPropertyAddress& adresse,
                                       std::uint32_t qualifierGroesse, const void* qualifier, std::uint32_t* groesse,
                                       void* ziel) {
  const Art art = artVon(objekt);
  if (art == Art::keins) return kAudioHardwareBadObjectError;
  if (adresse.mScope != kAudioObjectPropertyScopeGlobal || adresse.mElement != kAudioObjectPropertyElementMain)
    return kAudioHardwareUnknownPropertyError;

  EigenschaftsAntwort antwort;
  auto setze = [&](const auto& w) { antwort.setzeWert(w); };
  // A copy, kept in a buffer that is reused from read to read.
  auto setzeListe = [&](const std::vector<AudioObjectID>& ids) {
    listenPuffer_.assign(ids.begin(), ids.end());
    antwort.setzeListe(listenPuffer_);
  };
  // Views into the state, which the lock keeps alive until the reference is made.
  auto setzeText = [&](const std::string* t) {
    antwort.setzeText(t ? std::optional<std::string_view>(*t) : std::nullopt);
  };
  const AudioObjectPropertySelector s = adresse.mSelector;

  switch (art) {
    case Art::system:
      if (s == kAudioHardwarePropertyProcessObjectList) {
        setzeListe(prozessReihe_);
      } else if (s == kAudioHardwarePropertyDevices) {
        setzeListe(geraeteReihe_);
      } else if (s == kAudioHardwarePropertyTapList) {
        setzeListe(tapReihe_);
      } else if (s == kAudioHardwarePropertyDefaultOutputDevice) {
        setze(standardAusgabe_);
      } else if (s == kAudioHardwarePropertyTranslatePIDToProcessObject) {
        // A data read needs a pid_t qualifier. A size query ignores the qualifier and reports the
        // size of an id. An unknown pid yields kAudioObjectUnknown with success.
        if (!nurGroesse && (qualifier == nullptr || qualifierGroesse != sizeof(pid_t))) return kAudio_ParamError;
        AudioObjectID gefunden = kAudioObjectUnknown;
        if (!nurGroesse) {
          pid_t pid;
          std::memcpy(&pid, qualifier, sizeof(pid));
          for (AudioObjectID id : prozessReihe_)
            if (prozesse_.at(id).pid == pid) {
              gefunden = id;
              break;
            }
        }
        setze(gefunden);
      } else {
        return kAudioHardwareUnknownPropertyError;
      }
      break;
    case Art::prozess: {
      const ProzessZustand& p = prozesse_.at(objekt);
      if (s == kAudioProcessPropertyPID) {
        setze(static_cast<std::int32_t>(p.pid));
      } else if (s == kAudioProcessPropertyIsRunningInput) {
        setze(static_cast<std::uint32_t>(p.eingabe ? 1 : 0));
      } else if (s == kAudioProcessPropertyIsRunningOutput) {
        setze(static_cast<std::uint32_t>(p.ausgabe ? 1 : 0));
      } else if (s == kAudioProcessPropertyBundleID) {
        setzeText(p.bundle ? &*p.bundle : nullptr);
      } else {
        return kAudioHardwareUnknownPropertyError;
      }
      break;
    }
    case Art::geraet:
    case Art::aggregat: {
      const GeraetZustand& g = geraete_.at(objekt);
      if (s == kAudioDevicePropertyDeviceUID) {
        setzeText(&g.uid);
      } else if (s == kAudioDevicePropertyNominalSampleRate) {
        setze(g.rate);
      } else {
        return kAudioHardwareUnknownPropertyError;
      }
      break;
    }
    case Art::tap: {
      const TapZustand& t = taps_.at(objekt);
      if (s == kAudioTapPropertyUID) {
        setzeText(&t.uid);
      } else if (s == kAudioTapPropertyFormat) {
        setze(t.format);
      } else {
        return kAudioHardwareUnknownPropertyError;
      }
      break;
    }
    case Art::keins:
      return kAudioHardwareBadObjectError;
  }

  const Lesefehler* fehler =
      szenario_.lesefehler.empty() ? nullptr : lesefehlerFuer(objekt, art, s, nurGroesse, jetztUnterSperre());
  if (fehler && fehler->status) return *fehler->status;
  const std::optional<std::uint32_t> falscheGroesse = fehler ? fehler->groesse : std::nullopt;

  return antwort.beantworten(nurGroesse, groesse, ziel, falscheGroesse);
}

OSStatus SimuliertesAudioSystem::AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                                                const AudioObjectPropertyAddress* inAddress,
                                                                std::uint32_t inQualifierDataSize,
                                                                const void* inQualifierData,
                                                                std::uint32_t* outDataSize) {
  // Property reads do not go through aufrufBeginnen, so call faults and call counts never apply to
  // them.
  if (inAddress == nullptr || outDataSize == nullptr) return kAudio_ParamError;
  return mitZustand([&](std::int64_t, std::vector<Zustellung>&) {
    return lesen(true, inObjectID, *inAddress, inQualifierDataSize, inQualifierData, outDataSize, nullptr);
  });
}

OSStatus SimuliertesAudioSystem::AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                                            const AudioObjectPropertyAddress* inAddress,
                                                            std::uint32_t inQualifierDataSize,
                                                            const void* inQualifierData, std::uint32_t* ioDataSize,
                                                            void* outData) {
  if (inAddress == nullptr || ioDataSize == nullptr || outData == nullptr) return kAudio_ParamError;
  return mitZustand([&](std::int64_t, std::vector<Zustellung>&) {
    return lesen(false, inObjectID, *inAddress, inQualifierDataSize, inQualifierData, ioDataSize, outData);
  });
}

// ---- listeners --------------------------------------------------------------------

SimuliertesAudioSystem::AufrufFolge SimuliertesAudioSystem::aufrufBeginnen(Aufruf aufruf) {
  // Every call of this kind is counted, even ones that then fail. The first matching fault in
  // scenario order wins. anzahl N fails calls 1 to N, and nummer fails exactly that call. The
  // delay sleeps after the lock is released.
  AufrufFolge folge;
  std::int64_t verzoegerung = 0;
  {
    std::lock_guard sperre(mutex_);
    const std::uint64_t nummer = ++aufrufZaehler_[static_cast<std::size_t>(aufruf)];
    for (const auto& f : szenario_.aufruffehler) {
      if (f.aufruf != aufruf) continue;
      if (f.anzahl && nummer > *f.anzahl) continue;
      if (f.nummer && nummer != *f.nummer) continue;
      folge.status = f.status;
      folge.ohneID = f.ohneID;
      verzoegerung = f.verzoegerungMs;
      break;
    }
  }
  // A hanging call blocks its caller, not the system.
  if (verzoegerung > 0) std::this_thread::sleep_for(std::chrono::milliseconds(verzoegerung));
  return folge;
}

OSStatus SimuliertesAudioSystem::AudioObjectAddPropertyListenerBlock(AudioObjectID inObjectID,
                                                                     const AudioObjectPropertyAddress* inAddress,
                                                                     const dispatch::queue_t& inDispatchQueue,
                                                                     const AudioObjectPropertyListenerBlock& inListener) {
  // The object must exist when registering. The same registration can be added more than once, and
  // each copy gets its own delivery.
  if (inAddress == nullptr || !inDispatchQueue || !inListener || !*inListener) return kAudio_ParamError;
  const auto folge = aufrufBeginnen(Aufruf::AudioObjectAddPropertyListenerBlock);
  if (folge.status) return *folge.status;
  return mitZustand([&](std::int64_t, std::vector<Zustellung>&) -> OSStatus {
    if (artVon(inObjectID) == Art::keins) return kAudioHardwareBadObjectError;
    listener_.push_back({inObjectID, *inAddress, inDispatchQueue, inListener});
    return 0;
  });
}

OSStatus SimuliertesAudioSystem::AudioObjectRemovePropertyListenerBlock(
    AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress, const dispatch::queue_t& inDispatchQueue,
    const AudioObjectPropertyListenerBlock& inListener) {
  // Removes only the first exact match, where scope and element must also agree, unlike the
  // matching in melden. It does not catch up the timeline.
  if (inAddress == nullptr) return kAudio_ParamError;
  const auto folge = aufrufBeginnen(Aufruf::AudioObjectRemovePropertyListenerBlock);
  if (folge.status) return *folge.status;
  std::lock_guard sperre(mutex_);
  // Same object, address, queue and block (by identity), as registered.
  auto it = std::find_if(listener_.begin(), listener_.end(), [&](const Listener& l) {
    return l.objekt == inObjectID && l.adresse.mSelector == inAddress->mSelector &&
           l.adresse.mScope == inAddress->mScope && l.adresse.mElement == inAddress->mElement &&
           l.queue.get() == inDispatchQueue.get() && l.block.get() == inListener.get();
  });
  if (it == listener_.end()) return kAudio_ParamError;
  listener_.erase(it);
  return 0;
}

// ---- taps and aggregate devices -------------------------------------------------------

OSStatus SimuliertesAudioSystem::AudioHardwareCreateProcessTap(const CATapDescription& inDescription,
                                                               AudioObjectID* outTapID) {
  if (outTapID == nullptr) return kAudio_ParamError;
  const auto folge = aufrufBeginnen(Aufruf::AudioHardwareCreateProcessTap);
  if (folge.status) return *folge.status;
  return mitZustand([&](std::int64_t, std::vector<Zustellung>& aus) -> OSStatus {
    // The UID check also covers scenario taps and destroyed taps still awaiting removal, which
    // give IllegalOperation. With ohneID the call reports success without creating a tap or
    // writing outTapID.
    if (inDescription.UUID.empty()) return kAudio_ParamError;
    for (const auto& [id, tap] : taps_)
      if (gleichOhneGross(tap.uid, inDescription.UUID)) return kAudioHardwareIllegalOperationError;
    if (folge.ohneID) return 0;
    const AudioObjectID id = naechsteID_++;
    TapZustand tap;
    tap.uid = inDescription.UUID;
    tap.beschreibung = inDescription;
    // The format follows the default output's rate as it is now. Later rate changes reach the tap
    // only through an aggregate that names it.
    tap.format = szenario_.tapFormat.beschreibung(standardRate());
    taps_[id] = std::move(tap);
    tapReihe_.push_back(id);
    melden(kAudioObjectSystemObject, kAudioHardwarePropertyTapList, aus);
    *outTapID = id;
    return 0;
  });
}

OSStatus SimuliertesAudioSystem::AudioHardwareDestroyProcessTap(AudioObjectID inTapID) {
  const auto folge = aufrufBeginnen(Aufruf::AudioHardwareDestroyProcessTap);
  if (folge.status) return *folge.status;
  // The tap stays visible as destroyed until wegAbMs. Calling nachholen here means a zero delay
  // erases it within this same call.
  const OSStatus status = mitZustand([&](std::int64_t jetzt, std::vector<Zustellung>& aus) -> OSStatus {
    auto it = taps_.find(inTapID);
    if (it == taps_.end() || it->second.zerstoert) return kAudioHardwareBadObjectError;
    if (it->second.vomSzenario) return kAudioHardwareIllegalOperationError;  // another program's tap
    it->second.zerstoert = true;
    it->second.wegAbMs = jetzt + szenario_.abbau.tapVerzoegerungMs;
    naechsteEntfernungMs_ = std::min(naechsteEntfernungMs_, it->second.wegAbMs);
    nachholen(jetzt, aus);
    return 0;
  });
  zeitgeberWecker_.notify_all();  // a new removal time to wait for
  return status;
}

OSStatus SimuliertesAudioSystem::AudioHardwareCreateAggregateDevice(const JSON& inDescription,
                                                                    AudioObjectID* outDeviceID) {
  if (outDeviceID == nullptr) return kAudio_ParamError;
  const auto folge = aufrufBeginnen(Aufruf::AudioHardwareCreateAggregateDevice);
  if (folge.status) return *folge.status;
  return mitZustand([&](std::int64_t, std::vector<Zustellung>& aus) -> OSStatus {
    // The description must be what the platform would accept: a UID of its
    // own and sub-taps that exist.
    if (inDescription.art() != JSON::Art::objekt) return kAudio_ParamError;
    const JSON* uid = inDescription.wert("uid");
    if (uid == nullptr || uid->art() != JSON::Art::text || uid->alsText().empty()) return kAudio_ParamError;
    for (const auto& [id, g] : geraete_)
      if (g.uid == uid->alsText()) return kAudioHardwareIllegalOperationError;
    std::vector<std::string> tapUIDs;
    if (const JSON* liste = inDescription.wert("taps")) {
      if (liste->art() != JSON::Art::liste) return kAudio_ParamError;
      for (const JSON& eintrag : liste->alsListe()) {
        if (eintrag.art() != JSON::Art::objekt) return kAudio_ParamError;
        const JSON* tapUID = eintrag.wert("uid");
        if (tapUID == nullptr || tapUID->art() != JSON::Art::text || tapMitUID(tapUID->alsText()) == nullptr)
          return kAudio_ParamError;
        tapUIDs.push_back(tapUID->alsText());
      }
    }
    if (folge.ohneID) return 0;
    const AudioObjectID id = naechsteID_++;
    GeraetZustand g;
    g.uid = uid->alsText();
    g.rate = standardRate();
    // The aggregate follows the current default output. Later default changes do not move it, but
    // rate changes of that device do.
    g.folgt = standardAusgabe_;
    g.aggregat = true;
    g.beschreibung = inDescription;
    g.tapUIDs = std::move(tapUIDs);
    geraete_[id] = std::move(g);
    geraeteReihe_.push_back(id);
    melden(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, aus);
    *outDeviceID = id;
    return 0;
  });
}

OSStatus SimuliertesAudioSystem::AudioHardwareDestroyAggregateDevice(AudioObjectID inDeviceID) {
  const auto folge = aufrufBeginnen(Aufruf::AudioHardwareDestroyAggregateDevice);
  if (folge.status) return *folge.status;
  std::vector<std::shared_ptr<IOFaden>> beenden;
  const OSStatus status = mitZustand([&](std::int64_t jetzt, std::vector<Zustellung>& aus) -> OSStatus {
    auto it = geraete_.find(inDeviceID);
    if (it == geraete_.end() || it->second.zerstoert) return kAudioHardwareBadObjectError;
    if (!it->second.aggregat) return kAudioHardwareIllegalOperationError;
    // Its input procedures go with it; not from inside one of them, which
    // could not wait for itself.
    for (const auto& [nummer, proc] : ioProcs_)
      if (proc->geraet() == inDeviceID && proc->imEigenenFaden()) return kAudioHardwareIllegalOperationError;
    for (auto p = ioProcs_.begin(); p != ioProcs_.end();) {
      if (p->second->geraet() == inDeviceID) {
        beenden.push_back(p->second);
        p = ioProcs_.erase(p);
      } else {
        ++p;
      }
    }
    it->second.zerstoert = true;
    it->second.wegAbMs = jetzt + szenario_.abbau.geraetVerzoegerungMs;
    naechsteEntfernungMs_ = std::min(naechsteEntfernungMs_, it->second.wegAbMs);
    nachholen(jetzt, aus);
    return 0;
  });
  // Joined without the lock: their threads take it to mix.
  for (auto& proc : beenden) proc->zerstoeren();
  zeitgeberWecker_.notify_all();
  return status;
}

// ---- input procedures ---------------------------------------------------------------

std::shared_ptr<IOFaden> SimuliertesAudioSystem::ioProc(AudioDeviceIOProcID id) const {
  auto it = ioProcs_.find(ausHandle(id));
  return it == ioProcs_.end() ? nullptr : it->second;
}

// The device must be live and the procedure must belong to it. A destroyed device gives BadDevice
// even for its own procedures.
OSStatus SimuliertesAudioSystem::procVonGeraet(AudioObjectID geraet, AudioDeviceIOProcID id,
                                               std::shared_ptr<IOFaden>& proc) const {
  auto g = geraete_.find(geraet);
  if (g == geraete_.end() || g->second.zerstoert) return kAudioHardwareBadDeviceError;
  proc = ioProc(id);
  if (!proc || proc->geraet() != geraet) return kAudioHardwareIllegalOperationError;
  return 0;
}

OSStatus SimuliertesAudioSystem::AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* outIOProcID,
                                                                    AudioObjectID inDevice,
                                                                    const dispatch::queue_t& inDispatchQueue,
                                                                    AudioDeviceIOBlock inIOBlock) {
  // Handles are consecutive numbers from naechsteIOProc_. With ohneID nothing is created and
  // outIOProcID is left unwritten.
  if (outIOProcID == nullptr || !inIOBlock) return kAudio_ParamError;
  // Blocks are only ever run on the procedure's own thread here.
  if (inDispatchQueue) return kAudioHardwareUnsupportedOperationError;
  const auto folge = aufrufBeginnen(Aufruf::AudioDeviceCreateIOProcIDWithBlock);
  if (folge.status) return *folge.status;
  return mitZustand([&](std::int64_t, std::vector<Zustellung>&) -> OSStatus {
    auto g = geraete_.find(inDevice);
    if (g == geraete_.end() || g->second.zerstoert) return kAudioHardwareBadDeviceError;
    if (folge.ohneID) return 0;
    const std::uintptr_t nummer = naechsteIOProc_++;
    ioProcs_[nummer] = std::make_shared<IOFaden>(inDevice, std::move(inIOBlock));
    *outIOProcID = alsHandle(nummer);
    return 0;
  });
}

OSStatus SimuliertesAudioSystem::AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
  const auto folge = aufrufBeginnen(Aufruf::AudioDeviceStart);
  if (folge.status) return *folge.status;
  std::shared_ptr<IOFaden> proc;
  IOFaden::Takt takt;
  // The clock parameters are copied under the lock, so the procedure's thread never reads scenario
  // or device state for them. Only the aggregate's first tap UID counts. If it names no live tap,
  // the procedure runs without input.
  const OSStatus status = mitZustand([&](std::int64_t, std::vector<Zustellung>&) -> OSStatus {
    if (const OSStatus s = procVonGeraet(inDevice, inProcID, proc); s != 0) return s;
    const GeraetZustand& g = geraete_.at(inDevice);
    takt.rate = g.rate;
    takt.frames = szenario_.io.frames;
    takt.hostzeitGueltig = szenario_.io.hostzeitGueltig;
    takt.driftPpm = szenario_.io.driftPpm;
    takt.jitterMs = szenario_.io.jitterMs;
    takt.abweichungen = szenario_.io.abweichungen;
    const TapZustand* tap = g.tapUIDs.empty() ? nullptr : tapMitUID(g.tapUIDs.front());
    takt.mitEingang = tap != nullptr;
    if (tap) takt.format = tap->format;
    return 0;
  });
  if (status != 0) return status;
  // The captured vector lives as long as the mixer and is handed to mischen on every block, so its
  // capacity carries over between blocks. The this pointer stays usable because the destructor
  // destroys all remaining procedures.
  IOFaden::Mischer mischer = [this, inDevice, quellen = std::vector<std::shared_ptr<const std::vector<Ton>>>()](
                                 std::uint64_t ersteNanos, std::uint32_t frames, double rate, std::uint32_t kanaele,
                                 float* ebenen) mutable {
    mischen(inDevice, ersteNanos, frames, rate, kanaele, ebenen, quellen);
  };
  return proc->starten(takt, std::move(mischer));
}

// The lock is released before stoppen, since the procedure's thread needs it to mix.
OSStatus SimuliertesAudioSystem::AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
  const auto folge = aufrufBeginnen(Aufruf::AudioDeviceStop);
  if (folge.status) return *folge.status;
  std::shared_ptr<IOFaden> proc;
  {
    std::lock_guard sperre(mutex_);
    if (const OSStatus s = procVonGeraet(inDevice, inProcID, proc); s != 0) return s;
  }
  // From inside its own block the procedure cannot wait for itself.
  if (proc->imEigenenFaden()) return kAudioHardwareIllegalOperationError;
  proc->stoppen();
  return 0;
}

// Removed from the table under the lock and destroyed after it, so a concurrent mix can finish.
OSStatus SimuliertesAudioSystem::AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
  const auto folge = aufrufBeginnen(Aufruf::AudioDeviceDestroyIOProcID);
  if (folge.status) return *folge.status;
  std::shared_ptr<IOFaden> proc;
  {
    std::lock_guard sperre(mutex_);
    if (const OSStatus s = procVonGeraet(inDevice, inProcID, proc); s != 0) return s;
    if (proc->imEigenenFaden()) return kAudioHardwareIllegalOperationError;
    ioProcs_.erase(ausHandle(inProcID));
  }
  proc->zerstoeren();
  return 0;
}

// Runs on a procedure's thread once per block. Catching up here applies timed events at audio pace
// even under real time. Sources are chosen under the lock; the shared tone lists keep them alive
// for mixing outside it, even if the process disappears meanwhile.
void SimuliertesAudioSystem::mischen(AudioObjectID geraet, std::uint64_t ersteNanos, std::uint32_t frames, double rate,
                                     std::uint32_t kanaele, float* ebenen,
                                     std::vector<std::shared_ptr<const std::vector<Ton>>>& quellen) {
  quellen.clear();
  std::vector<Zustellung> zustellungen;
  {
    std::lock_guard sperre(mutex_);
    nachholen(jetztUnterSperre(), zustellungen);
    auto g = geraete_.find(geraet);
    const TapZustand* tap = g == geraete_.end() || g->second.zerstoert || g->second.tapUIDs.empty()
                                ? nullptr
                                : tapMitUID(g->second.tapUIDs.front());
    // Refused consent: the tap works but hears nothing.
    const bool verweigert = audio_ == 1 && bildschirm_ != 0;
    if (tap != nullptr && !verweigert) {
      const auto& genannt = tap->beschreibung.processes;
      for (AudioObjectID id : prozessReihe_) {
        const ProzessZustand& p = prozesse_.at(id);
        if (!p.ausgabe || !p.toene || p.toene->empty()) continue;
        const bool istGenannt = std::find(genannt.begin(), genannt.end(), id) != genannt.end();
        // An exclusive tap hears processes it does not name; a non-exclusive one hears only those
        // it names. Processes without running output or without tones are skipped.
        if (tap->beschreibung.exclusive == istGenannt) continue;
        quellen.push_back(p.toene);
      }
    }
  }
  zustellen(zustellungen);
  // Seconds since construction on the same monotonic clock the block's host time comes from, so
  // tones stay continuous across blocks.
  const double t0 = static_cast<double>(ersteNanos - startNanos_) / 1e9;
  // A source for one channel goes to that channel's plane, one for all to
  // the last plane; a channel the tap does not have hears nothing.
  for (const auto& toene : quellen)
    for (const Ton& ton : *toene) {
      const std::optional<std::uint32_t> kanal = tonKanal(ton);
      if (kanal && *kanal >= kanaele) continue;
      // Planes are frames floats apart. With 2 channels and 512 frames, a channel-1 tone starts at
      // offset 512 and an all-channel tone at 1024.
      tonAddieren(ton, t0, rate, frames, ebenen + static_cast<std::size_t>(kanal.value_or(kanaele)) * frames);
    }
  quellen.clear();
}

// ---- host clock -------------------------------------------------------------------------

std::uint64_t SimuliertesAudioSystem::AudioGetCurrentHostTime() { return nanosZuTicks(monotonNanos()); }

// Inverse of the tick conversion used by AudioGetCurrentHostTime. It touches no state and takes no
// lock.
std::uint64_t SimuliertesAudioSystem::AudioConvertHostTimeToNanos(std::uint64_t inHostTime) {
  return ticksZuNanos(inHostTime);
}

// ---- consent ----------------------------------------------------------------------------

std::int32_t SimuliertesAudioSystem::preflight(const std::string& dienst) {
  std::vector<Zustellung> zustellungen;
  // Any service other than the two named ones gets 2. Catching up first makes timed consent events
  // count.
  std::int32_t antwort = 2;
  {
    std::lock_guard sperre(mutex_);
    nachholen(jetztUnterSperre(), zustellungen);
    if (dienst == "kTCCServiceScreenCapture") antwort = bildschirm_;
    if (dienst == "kTCCServiceAudioCapture") antwort = audio_;
  }
  zustellen(zustellungen);
  return antwort;
}

void SimuliertesAudioSystem::anfragen(const std::string&, std::function<void(bool)> fertig) {
  std::vector<Zustellung> zustellungen;
  {
    std::lock_guard sperre(mutex_);
    const std::int64_t jetzt = jetztUnterSperre();
    // The service name is ignored. When nachMs is zero or less, the nachholen call below answers
    // the request at once, but its completion still runs on the timer thread.
    if (szenario_.zustimmung.anfrage.antwortet) {
      anfragen_.push_back({jetzt + szenario_.zustimmung.anfrage.nachMs, std::move(fertig)});
      nachholen(jetzt, zustellungen);
    }
  }
  zeitgeberWecker_.notify_all();
  zustellen(zustellungen);
  // A request that never answers drops its completion here, outside the lock.
}

// ---- inspection -------------------------------------------------------------------------

std::vector<SimuliertesAudioSystem::TapInfo> SimuliertesAudioSystem::taps() const {
  // Only seam-made taps are listed. Destroyed ones appear with their flag until their removal
  // time, and are left out from then on even if nachholen has not yet erased them.
  std::lock_guard sperre(mutex_);
  const std::int64_t jetzt = jetztUnterSperre();
  std::vector<TapInfo> ergebnis;
  for (AudioObjectID id : tapReihe_) {
    const TapZustand& t = taps_.at(id);
    if (t.vomSzenario || t.wegAbMs <= jetzt) continue;
    ergebnis.push_back({id, t.beschreibung, t.format, t.zerstoert});
  }
  return ergebnis;
}

// Lists aggregates by the same rule as taps(): destroyed ones are shown until wegAbMs and hidden
// from then on.
std::vector<SimuliertesAudioSystem::AggregatInfo> SimuliertesAudioSystem::aggregate() const {
  std::lock_guard sperre(mutex_);
  const std::int64_t jetzt = jetztUnterSperre();
  std::vector<AggregatInfo> ergebnis;
  for (AudioObjectID id : geraeteReihe_) {
    const GeraetZustand& g = geraete_.at(id);
    if (!g.aggregat || g.wegAbMs <= jetzt) continue;
    ergebnis.push_back({id, g.beschreibung, g.rate, g.zerstoert});
  }
  return ergebnis;
}

std::size_t SimuliertesAudioSystem::ioProcAnzahl() const {
  std::lock_guard sperre(mutex_);
  return ioProcs_.size();
}

// The procedures are copied under the lock and asked whether they run after it is released, so
// laeuft never waits while the mutex is held.
std::size_t SimuliertesAudioSystem::laufendeIOProcs() const {
  std::vector<std::shared_ptr<IOFaden>> alle;
  {
    std::lock_guard sperre(mutex_);
    for (const auto& [nummer, proc] : ioProcs_) alle.push_back(proc);
  }
  return static_cast<std::size_t>(
      std::count_if(alle.begin(), alle.end(), [](const auto& proc) { return proc->laeuft(); }));
}

std::size_t SimuliertesAudioSystem::listenerAnzahl() const {
  std::lock_guard sperre(mutex_);
  return listener_.size();
}

// Counts come from aufrufBeginnen, so failed, faulted and delayed calls are included.
std::uint64_t SimuliertesAudioSystem::aufrufe(Aufruf aufruf) const {
  std::lock_guard sperre(mutex_);
  return aufrufZaehler_[static_cast<std::size_t>(aufruf)];
}

}  // namespace zavren::simulation
