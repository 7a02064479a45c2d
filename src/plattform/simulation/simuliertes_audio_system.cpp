// Creation and end of the simulated system, the frame every call runs in,
// the host clock and what tests inspect.
#include "plattform/simulation/simuliertes_audio_system.h"

#include <algorithm>

#include "plattform/simulation/host_uhr.h"
#include "plattform/simulation/io_faden.h"

namespace zavren::simulation {

// ---- creation -----------------------------------------------------------------

SimuliertesAudioSystem::SimuliertesAudioSystem(Szenario szenario, Optionen optionen)
    : szenario_(std::move(szenario)),
      optionen_(optionen),
      lesefehler_(szenario_.lesefehler),
      aufrufe_(szenario_.aufruffehler) {
  // With the origin at start, scenario time 0 is this moment. Otherwise `ursprungNanos_` stays
  // empty until a later origin is set.
  if (szenario_.zeitAb == ZeitUrsprung::start) ursprungNanos_ = monotonNanos();
  AudioObjectID groessteID = 0;
  auto merke = [&groessteID](AudioObjectID id) { groessteID = std::max(groessteID, id); };

  for (const auto& p : szenario_.prozesse) {
    if (prozesse_.count(p.objekt)) continue;  // the reader refuses this; code-built scenarios keep the first
    prozesse_[p.objekt] =
        ProzessZustand{p.pid, p.bundle, p.eingabe, p.ausgabe, std::make_shared<const std::vector<Ton>>(p.toene)};
    prozessReihe_.push_back(p.objekt);
    merke(p.objekt);
  }
  for (const auto& g : szenario_.geraete) {
    // Duplicate device ids, like duplicate tap ids below, keep the first entry.
    if (geraete_.count(g.objekt)) continue;
    GeraetZustand z;
    z.uid = g.uid;
    z.rate = g.rate;
    geraete_[g.objekt] = std::move(z);
    geraeteReihe_.push_back(g.objekt);
    merke(g.objekt);
  }
  // Without a named default output, the first scenario device is the default, or
  // kAudioObjectUnknown when there are no devices.
  standardAusgabe_ = szenario_.standardAusgabe.value_or(
      szenario_.geraete.empty() ? AudioObjectID{kAudioObjectUnknown} : szenario_.geraete.front().objekt);
  for (const auto& t : szenario_.taps) {
    if (taps_.count(t.objekt)) continue;
    TapZustand z;
    z.uid = t.uid;
    z.beschreibung.UUID = t.uid;
    // Runs after the devices and the default output are entered, so scenario taps take the tap
    // format at the default rate as it stands at creation.
    z.format = szenario_.tapFormat.beschreibung(standardRate());
    z.vomSzenario = true;
    taps_[t.objekt] = std::move(z);
    tapReihe_.push_back(t.objekt);
    merke(t.objekt);
  }
  zeitplan_ = szenario_.zeitplan;
  // The stable sort keeps events of the same ms in timeline order; `naechstesEreignis_` walks this
  // vector.
  std::stable_sort(zeitplan_.begin(), zeitplan_.end(),
                   [](const Ereignis& a, const Ereignis& b) { return a.ms < b.ms; });
  // Objects that appear only later in the timeline also count toward the highest id.
  for (const auto& e : zeitplan_) {
    if (e.prozess) merke(e.prozess->objekt);
    if (e.geraet) merke(e.geraet->objekt);
  }
  // Objects made through the seam get ids no scenario object can have.
  naechsteID_ = std::max<AudioObjectID>(999, groessteID) + 1;

  bildschirm_ = szenario_.zustimmung.bildschirm;
  audio_ = szenario_.zustimmung.audio;
}

std::shared_ptr<SimuliertesAudioSystem> SimuliertesAudioSystem::erzeugen(Szenario szenario) {
  return erzeugen(std::move(szenario), Optionen{});
}

std::shared_ptr<SimuliertesAudioSystem> SimuliertesAudioSystem::erzeugen(Szenario szenario, Optionen optionen) {
  // Plain `new`, because the constructor is private and `make_shared` cannot reach it.
  std::shared_ptr<SimuliertesAudioSystem> system(new SimuliertesAudioSystem(std::move(szenario), optionen));
  // The thread holds the bare pointer; the destructor joins it first.
  system->zeitgeber_ = std::thread([roh = system.get()] { roh->zeitgeberLauf(); });
  return system;
}

// The timekeeper is stopped first so no more events or completions run. The procedures are then
// taken out under the lock but destroyed outside it, because control calls must never run while
// the state lock is held, and their threads may take that lock to mix.
SimuliertesAudioSystem::~SimuliertesAudioSystem() {
  {
    std::lock_guard sperre(mutex_);
    ende_ = true;
  }
  zeitgeberWecker_.notify_all();
  if (zeitgeber_.joinable()) zeitgeber_.join();
  std::vector<ProzedurTabelle<IOFaden>::Eintrag> uebrig;
  {
    std::lock_guard sperre(mutex_);
    uebrig = ioProcs_.alleEntnehmen();
  }
  for (auto& [id, proc] : uebrig) proc->zerstoeren();
}

// ---- every call --------------------------------------------------------------------------

OSStatus SimuliertesAudioSystem::mitZustand(
    const std::function<OSStatus(std::int64_t, std::vector<Zustellung>&)>& schritt) {
  std::vector<Zustellung> zustellungen;
  OSStatus status;
  {
    std::lock_guard sperre(mutex_);
    // Time is read and due events applied under the same lock as the step, so the step sees the
    // state as of `jetzt`.
    const std::int64_t jetzt = jetztUnterSperre();
    nachholen(jetzt, zustellungen);
    status = schritt(jetzt, zustellungen);
  }
  // Listeners run only after the lock is released, so a listener block may call back into the
  // system.
  zustellen(zustellungen);
  return status;
}

// ---- host clock -------------------------------------------------------------------------

std::uint64_t SimuliertesAudioSystem::AudioGetCurrentHostTime() { return nanosZuTicks(monotonNanos()); }

std::uint64_t SimuliertesAudioSystem::AudioConvertHostTimeToNanos(std::uint64_t inHostTime) {
  return ticksZuNanos(inHostTime);
}

// ---- inspection -------------------------------------------------------------------------

std::vector<SimuliertesAudioSystem::TapInfo> SimuliertesAudioSystem::taps() const {
  std::lock_guard sperre(mutex_);
  const std::int64_t jetzt = jetztUnterSperre();
  std::vector<TapInfo> ergebnis;
  for (AudioObjectID id : tapReihe_) {
    const TapZustand& t = taps_.at(id);
    // Scenario taps are left out. Destroyed taps stay listed, with `zerstoert` set, until their
    // `wegAbMs` passes.
    if (t.vomSzenario || t.wegAbMs <= jetzt) continue;
    ergebnis.push_back({id, t.beschreibung, t.format, t.zerstoert});
  }
  return ergebnis;
}

std::vector<SimuliertesAudioSystem::AggregatInfo> SimuliertesAudioSystem::aggregate() const {
  std::lock_guard sperre(mutex_);
  const std::int64_t jetzt = jetztUnterSperre();
  std::vector<AggregatInfo> ergebnis;
  for (AudioObjectID id : geraeteReihe_) {
    const GeraetZustand& g = geraete_.at(id);
    // Only devices flagged as aggregate are listed, and only until their `wegAbMs`.
    if (!g.aggregat || g.wegAbMs <= jetzt) continue;
    ergebnis.push_back({id, g.beschreibung, g.rate, g.zerstoert});
  }
  return ergebnis;
}

std::size_t SimuliertesAudioSystem::ioProcAnzahl() const {
  std::lock_guard sperre(mutex_);
  return ioProcs_.anzahl();
}

std::size_t SimuliertesAudioSystem::laufendeIOProcs() const {
  // The list is copied under the lock and `laeuft` is asked outside it, keeping procedure calls
  // out of the state lock.
  std::vector<std::shared_ptr<IOFaden>> alle;
  {
    std::lock_guard sperre(mutex_);
    alle = ioProcs_.alle();
  }
  return static_cast<std::size_t>(
      std::count_if(alle.begin(), alle.end(), [](const auto& proc) { return proc->laeuft(); }));
}

std::size_t SimuliertesAudioSystem::listenerAnzahl() const {
  std::lock_guard sperre(mutex_);
  return listener_.anzahl();
}

std::uint64_t SimuliertesAudioSystem::aufrufe(Aufruf aufruf) const {
  // Answered without the state lock; the protocol synchronises itself.
  return aufrufe_.anzahl(aufruf);
}

}  // namespace zavren::simulation
