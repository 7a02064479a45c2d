// Process taps and private aggregate devices made through the seam: listed
// while they exist, and after their destruction until the scenario's
// removal delay has passed.
#include "plattform/simulation/simuliertes_audio_system.h"

#include <algorithm>

#include "coreaudio/aggregat_beschreibung.h"
#include "plattform/simulation/io_faden.h"
#include "coreaudio/monoton_nanos.h"
#include "coreaudio/tap_regeln.h"

namespace zavren::simulation {

// Example: jetzt 1000 and a delay of 250 give wegAbMs 1250, and the system-wide next removal time
// drops to 1250 if it was later. The nachholen call that follows removes the object at once when
// the delay is 0.
void SimuliertesAudioSystem::zerstoertVormerken(bool& zerstoert, std::int64_t& wegAbMs, std::int64_t verzoegerungMs,
                                                std::int64_t jetzt, std::vector<Zustellung>& aus) {
  zerstoert = true;
  wegAbMs = jetzt + verzoegerungMs;
  naechsteEntfernungMs_ = std::min(naechsteEntfernungMs_, wegAbMs);
  nachholen(jetzt, aus);
}

OSStatus SimuliertesAudioSystem::AudioHardwareCreateProcessTap(const CATapDescription& inDescription,
                                                               AudioObjectID* outTapID) {
  const auto folge = aufrufe_.beginnen(Aufruf::AudioHardwareCreateProcessTap);
  if (folge.status) return *folge.status;
  return mitZustand([&](std::int64_t, std::vector<Zustellung>& aus) -> OSStatus {
    // Unlike tapMitUID, this scan also counts destroyed taps that are still listed, so a UID stays
    // taken until its removal.
    for (const auto& [id, tap] : taps_)
      if (tapUIDGleich(tap.uid, inDescription.UUID)) return kAudioHardwareIllegalOperationError;
    // With ohneID the call reports success but creates nothing and leaves *outTapID unwritten.
    if (folge.ohneID) return 0;
    const AudioObjectID id = naechsteID_++;
    TapZustand tap;
    tap.uid = inDescription.UUID;
    tap.beschreibung = inDescription;
    // The format follows the current default output's rate, or 48000 Hz when there is none, along
    // with the description's mono flag.
    tap.format = szenario_.tapFormat.beschreibung(standardRate(), inDescription.mono);
    taps_[id] = std::move(tap);
    tapReihe_.push_back(id);
    // ursprungSetzen ignores every call after the first, so only the first tap created starts
    // scenario time.
    if (szenario_.zeitAb == ZeitUrsprung::ersterTap) ursprungSetzen(monotonNanos());
    // The tap-list change is queued in aus rather than delivered here.
    melden(kAudioObjectSystemObject, kAudioHardwarePropertyTapList, aus);
    *outTapID = id;
    return 0;
  });
}

OSStatus SimuliertesAudioSystem::AudioHardwareDestroyProcessTap(AudioObjectID inTapID) {
  const auto folge = aufrufe_.beginnen(Aufruf::AudioHardwareDestroyProcessTap);
  if (folge.status) return *folge.status;
  const OSStatus status = mitZustand([&](std::int64_t jetzt, std::vector<Zustellung>& aus) -> OSStatus {
    auto it = taps_.find(inTapID);
    if (it == taps_.end() || it->second.zerstoert) return kAudioHardwareBadObjectError;
    // Taps the scenario owns can be seen but not destroyed through the seam.
    if (it->second.vomSzenario) return kAudioHardwareIllegalOperationError;  // another program's tap
    zerstoertVormerken(it->second.zerstoert, it->second.wegAbMs, szenario_.abbau.tapVerzoegerungMs, jetzt, aus);
    return 0;
  });
  // Notified after mitZustand returns, so the timekeeper recomputes its wait with the new removal
  // time.
  zeitgeberWecker_.notify_all();  // a new removal time to wait for
  return status;
}

OSStatus SimuliertesAudioSystem::AudioHardwareCreateAggregateDevice(
    const AudioAggregateDeviceDescription& inDescription, AudioObjectID* outDeviceID) {
  const auto folge = aufrufe_.beginnen(Aufruf::AudioHardwareCreateAggregateDevice);
  if (folge.status) return *folge.status;
  return mitZustand([&](std::int64_t, std::vector<Zustellung>& aus) -> OSStatus {
    // A UID is taken by every device still listed, destroyed ones too.
    const OSStatus geprueft = aggregatBeschreibungPruefen(
        inDescription,
        [&](const std::string& uid) {
          // Compares the UID with plain equality against every entry in geraete_, destroyed ones
          // included.
          return std::any_of(geraete_.begin(), geraete_.end(), [&](const auto& g) { return g.second.uid == uid; });
        },
        [&](const std::string& uid) { return tapMitUID(uid) != nullptr; });
    if (geprueft != 0) return geprueft;
    if (folge.ohneID) return 0;
    const AudioObjectID id = naechsteID_++;
    GeraetZustand g;
    g.uid = inDescription.uid;
    // The rate is copied from the default output at creation. folgt records that device, so later
    // rate changes on it carry over to this aggregate through rateAendern.
    g.rate = standardRate();
    g.folgt = standardAusgabe_;
    g.aggregat = true;
    g.beschreibung = inDescription;
    geraete_[id] = std::move(g);
    geraeteReihe_.push_back(id);
    melden(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, aus);
    *outDeviceID = id;
    return 0;
  });
}

OSStatus SimuliertesAudioSystem::AudioHardwareDestroyAggregateDevice(AudioObjectID inDeviceID) {
  const auto folge = aufrufe_.beginnen(Aufruf::AudioHardwareDestroyAggregateDevice);
  if (folge.status) return *folge.status;
  // Filled under the lock, then drained after it is released.
  std::vector<ProzedurTabelle<IOFaden>::Eintrag> beenden;
  const OSStatus status = mitZustand([&](std::int64_t jetzt, std::vector<Zustellung>& aus) -> OSStatus {
    auto it = geraete_.find(inDeviceID);
    if (it == geraete_.end() || it->second.zerstoert) return kAudioHardwareBadObjectError;
    // Only aggregate devices can be destroyed through the seam; scenario devices give
    // IllegalOperation.
    if (!it->second.aggregat) return kAudioHardwareIllegalOperationError;
    // Its input procedures go with it.
    beenden = ioProcs_.entnehmenVon(inDeviceID);
    zerstoertVormerken(it->second.zerstoert, it->second.wegAbMs, szenario_.abbau.geraetVerzoegerungMs, jetzt, aus);
    return 0;
  });
  // Joined without the lock: their threads take it to mix.
  for (auto& [id, proc] : beenden) proc->zerstoeren();
  zeitgeberWecker_.notify_all();
  return status;
}

}  // namespace zavren::simulation
