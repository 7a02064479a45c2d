// The timeline: scenario time, the events due by it, answers to consent
// requests, the removal of destroyed objects once their delay has passed,
// and the timekeeper thread that applies all of it when no call does.
#include "plattform/simulation/simuliertes_audio_system.h"

#include <algorithm>

#include "plattform/simulation/io_faden.h"
#include "coreaudio/monoton_nanos.h"
#include "coreaudio/tap_regeln.h"

namespace zavren::simulation {

namespace {

// Used as the next removal time when nothing awaits removal.
constexpr std::int64_t kNie = std::numeric_limits<std::int64_t>::max();

// Erase-remove drops every occurrence of the id, not just the first.
void entferne(std::vector<AudioObjectID>& reihe, AudioObjectID objekt) {
  reihe.erase(std::remove(reihe.begin(), reihe.end(), objekt), reihe.end());
}

}  // namespace

// In manual mode the time is handMs_. Otherwise it is 0 until an origin is set, then whole
// milliseconds since the origin, truncated: 2'500'000 ns gives 2. A clock reading not past the
// origin also gives 0.
std::int64_t SimuliertesAudioSystem::jetztUnterSperre() const {
  if (optionen_.handgesteuerteZeit) return handMs_;
  if (!ursprungNanos_) return 0;
  const std::uint64_t jetzt = monotonNanos();
  return jetzt > *ursprungNanos_ ? static_cast<std::int64_t>((jetzt - *ursprungNanos_) / 1'000'000) : 0;
}

// Only the first origin counts. Waking the timekeeper matters because it sleeps without a deadline
// while no origin exists.
void SimuliertesAudioSystem::ursprungSetzen(std::uint64_t nanos) {
  if (ursprungNanos_) return;
  ursprungNanos_ = nanos;
  zeitgeberWecker_.notify_all();
}

std::int64_t SimuliertesAudioSystem::jetztMs() const {
  std::lock_guard sperre(mutex_);
  return jetztUnterSperre();
}

// Has effect only in manual mode, and time never goes back: with handMs_ at 500, zeitSetzen(300)
// keeps 500 and still catches up.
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

// Reads handMs_ under the lock and then calls zeitSetzen, which takes the lock again. Outside
// manual mode nothing happens.
void SimuliertesAudioSystem::vorspulen(std::int64_t ms) {
  std::int64_t ziel;
  {
    std::lock_guard sperre(mutex_);
    ziel = handMs_ + ms;
  }
  zeitSetzen(ziel);
}

// Runs in three steps under the lock: timeline events, consent requests, then removals. The event
// loop stops at the first entry not yet due.
void SimuliertesAudioSystem::nachholen(std::int64_t jetzt, std::vector<Zustellung>& aus) {
  while (naechstesEreignis_ < zeitplan_.size() && zeitplan_[naechstesEreignis_].ms <= jetzt)
    anwenden(zeitplan_[naechstesEreignis_++], aus);

  if (!anfragen_.empty()) {
    bool beantwortet = false;
    for (;;) {
      // Each round takes the earliest request due. Every request is answered with the scenario's
      // fixed answer, and it counts as allowed when audio_ is 0 after that answer is applied.
      auto faellig = std::min_element(anfragen_.begin(), anfragen_.end(), [](const auto& a, const auto& b) {
        return a.faelligMs < b.faelligMs;
      });
      if (faellig == anfragen_.end() || faellig->faelligMs > jetzt) break;
      const Anfrage& antwort = szenario_.zustimmung.anfrage;
      if (antwort.audio) audio_ = *antwort.audio;
      if (antwort.bildschirm) bildschirm_ = *antwort.bildschirm;
      // The completion is queued rather than called, so it runs on the timekeeper thread without
      // the lock.
      abschluesse_.push_back([fertig = std::move(faellig->fertig), erlaubt = audio_ == 0] {
        if (fertig) fertig(erlaubt);
      });
      anfragen_.erase(faellig);
      beantwortet = true;
    }
    // Wakes the timekeeper so it runs the queued completions.
    if (beantwortet) zeitgeberWecker_.notify_all();
  }

  // The removal pass runs only once the earliest removal time has passed, and it recomputes that
  // time from the destroyed objects still waiting. Example: removals at 1250 and 1400 with jetzt
  // 1300 erase the first and leave 1400.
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

// Process events for ids not present do nothing. An appearance is skipped when the id already
// exists, so a repeated event never resets a process's state.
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
      // The scenario cannot take away an aggregate device; only its own devices vanish this way.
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

// Unknown devices, aggregates and non-positive rates are ignored. A new rate spreads to live
// aggregates that follow the device, to this program's taps in their descriptions, and to their
// running procedures.
void SimuliertesAudioSystem::rateAendern(AudioObjectID geraet, double rate, std::vector<Zustellung>& aus) {
  auto g = geraete_.find(geraet);
  if (g == geraete_.end() || g->second.aggregat || rate <= 0) return;
  g->second.rate = rate;
  melden(geraet, kAudioDevicePropertyNominalSampleRate, aus);
  for (auto& [id, aggregat] : geraete_) {
    if (!aggregat.aggregat || aggregat.zerstoert || aggregat.folgt != geraet) continue;
    aggregat.rate = rate;
    melden(id, kAudioDevicePropertyNominalSampleRate, aus);
    for (const AudioSubTapDescription& unterTap : aggregat.beschreibung.taps) {
      for (auto& [tapID, tap] : taps_) {
        if (tap.vomSzenario || tap.zerstoert || !tapUIDGleich(tap.uid, unterTap.uid)) continue;
        tap.format = szenario_.tapFormat.beschreibung(rate, tap.beschreibung.mono);
        melden(tapID, kAudioTapPropertyFormat, aus);
      }
    }
    // The procedures change pace without a lock of their own being taken.
    ioProcs_.fuerAlle([id = id, rate](IOFaden& proc) {
      if (proc.geraet() == id) proc.rateSetzen(rate);
    });
  }
}

void SimuliertesAudioSystem::melden(AudioObjectID objekt, AudioObjectPropertySelector selektor,
                                    std::vector<Zustellung>& aus) {
  listener_.melden(objekt, selektor, aus);
}

// The lock is held except while deliveries and completions run; after those the loop rechecks at
// once instead of waiting. In manual mode, with nothing pending or before the origin, it waits
// only for a notification. Otherwise it sleeps until origin plus the next due time: an origin at
// 10 s and a due time of 1250 ms wake it at 11.25 s.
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
    std::int64_t naechster = naechsteEntfernungMs_;
    if (naechstesEreignis_ < zeitplan_.size()) naechster = std::min(naechster, zeitplan_[naechstesEreignis_].ms);
    for (const auto& a : anfragen_) naechster = std::min(naechster, a.faelligMs);
    // Before a later origin, time stands still: nothing falls due until
    // the origin wakes this thread.
    if (optionen_.handgesteuerteZeit || naechster == kNie || !ursprungNanos_) {
      zeitgeberWecker_.wait(sperre);
    } else {
      const auto faelligNanos = *ursprungNanos_ + static_cast<std::uint64_t>(naechster) * 1'000'000u;
      const std::uint64_t jetzt = monotonNanos();
      const auto warten = std::chrono::nanoseconds(faelligNanos > jetzt ? faelligNanos - jetzt : 0);
      zeitgeberWecker_.wait_until(sperre, std::chrono::steady_clock::now() + warten);
    }
  }
}

}  // namespace zavren::simulation
