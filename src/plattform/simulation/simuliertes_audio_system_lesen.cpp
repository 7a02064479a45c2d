// Property reads: which object an id names, the system's state as the
// seam's property dispatch sees it, and the scenario's read faults applied
// to the answer.
#include "plattform/simulation/simuliertes_audio_system.h"

#include "coreaudio/eigenschafts_sicht.h"
#include "coreaudio/tap_regeln.h"

namespace zavren::simulation {

// Checks run in a fixed order: the system object, then processes, devices, taps. A destroyed
// device or tap stays in its map until its removal delay passes, so it still reports its kind
// until then. An id found nowhere gives keins.
SimuliertesAudioSystem::Art SimuliertesAudioSystem::artVon(AudioObjectID objekt) const {
  if (objekt == kAudioObjectSystemObject) return Art::system;
  if (prozesse_.count(objekt)) return Art::prozess;
  if (auto g = geraete_.find(objekt); g != geraete_.end()) return g->second.aggregat ? Art::aggregat : Art::geraet;
  if (taps_.count(objekt)) return Art::tap;
  return Art::keins;
}

// Falls back to 48000 Hz when the default output id names no listed device, for example before any
// device has appeared or after it has vanished.
double SimuliertesAudioSystem::standardRate() const {
  auto g = geraete_.find(standardAusgabe_);
  return g == geraete_.end() ? 48000.0 : g->second.rate;
}

// Linear scan that skips destroyed taps and compares with tapUIDGleich rather than plain string
// equality. The first match in map order wins, and nullptr means no live tap carries the UID.
const SimuliertesAudioSystem::TapZustand* SimuliertesAudioSystem::tapMitUID(const std::string& uid) const {
  for (const auto& [objekt, tap] : taps_)
    if (!tap.zerstoert && tapUIDGleich(tap.uid, uid)) return &tap;
  return nullptr;
}

// Only the first sub-tap of an aggregate's description feeds its input. The result is null when
// the description lists no taps or when no live tap has that UID.
const SimuliertesAudioSystem::TapZustand* SimuliertesAudioSystem::eingangsTap(const GeraetZustand& geraet) const {
  return geraet.beschreibung.taps.empty() ? nullptr : tapMitUID(geraet.beschreibung.taps.front().uid);
}

// The system's state as the seam's property dispatch sees it; the lock is
// held for as long as it is used.
class SimuliertesAudioSystem::Sicht final : public EigenschaftsSicht {
 public:
  // Holds only a reference. A view is built inside lesen, so the spans and string views it hands
  // out point into the system's own containers while the call lasts.
  explicit Sicht(SimuliertesAudioSystem& s) : s_(s) {}

  // Translates the system's finer kinds into the seam's, so an aggregate device answers as a plain
  // device.
  Art artVon(AudioObjectID objekt) override {
    switch (s_.artVon(objekt)) {
      case SimuliertesAudioSystem::Art::system:
        return Art::system;
      case SimuliertesAudioSystem::Art::prozess:
        return Art::prozess;
      case SimuliertesAudioSystem::Art::geraet:
      case SimuliertesAudioSystem::Art::aggregat:
        return Art::geraet;
      case SimuliertesAudioSystem::Art::tap:
        return Art::tap;
      case SimuliertesAudioSystem::Art::keins:
        break;
    }
    return Art::keins;
  }
  std::span<const AudioObjectID> prozessObjekte() override { return s_.prozessReihe_; }
  std::span<const AudioObjectID> geraete() override { return s_.geraeteReihe_; }
  std::span<const AudioObjectID> taps() override { return s_.tapReihe_; }
  AudioObjectID standardAusgabe() override { return s_.standardAusgabe_; }
  // Returns the first process in list order whose pid matches, or kAudioObjectUnknown when none
  // does.
  AudioObjectID prozessMitPID(pid_t pid) override {
    for (AudioObjectID id : s_.prozessReihe_)
      if (s_.prozesse_.at(id).pid == pid) return id;
    return kAudioObjectUnknown;
  }
  // Assumes objekt is a process; at() throws std::out_of_range for any other id.
  Prozess prozess(AudioObjectID objekt) override {
    const ProzessZustand& p = s_.prozesse_.at(objekt);
    return {p.pid, p.eingabe, p.ausgabe};
  }
  // The view refers into the stored bundle string. A process without a bundle gives nullopt rather
  // than an empty view.
  std::optional<std::string_view> bundle(AudioObjectID objekt) override {
    const auto& b = s_.prozesse_.at(objekt).bundle;
    return b ? std::optional<std::string_view>(*b) : std::nullopt;
  }
  // Devices are looked up first, then taps; an id that is neither makes at() throw.
  std::string_view uid(AudioObjectID objekt) override {
    if (auto g = s_.geraete_.find(objekt); g != s_.geraete_.end()) return g->second.uid;
    return s_.taps_.at(objekt).uid;
  }
  double rate(AudioObjectID geraet) override { return s_.geraete_.at(geraet).rate; }
  AudioStreamBasicDescription tapFormat(AudioObjectID tap) override { return s_.taps_.at(tap).format; }

 private:
  SimuliertesAudioSystem& s_;
};

// The dispatch picks the answer first. If it fails, its status is returned as is and no read fault
// applies. Otherwise the scenario's faults may replace the status or supply a wrong size for
// beantworten to report.
OSStatus SimuliertesAudioSystem::lesen(bool nurGroesse, AudioObjectID objekt, const AudioObjectPropertyAddress& adresse,
                                       std::uint32_t qualifierGroesse, const void* qualifier, std::uint32_t* groesse,
                                       void* ziel) {
  Sicht sicht(*this);
  EigenschaftsAntwort antwort;
  if (const OSStatus s = eigenschaftAuswaehlen(sicht, nurGroesse, objekt, adresse, qualifierGroesse, qualifier, antwort);
      s != 0)
    return s;

  // The scenario's read faults act on reads the system would answer.
  const Art art = artVon(objekt);
  // The fault key records whether the object is a tap not made by the scenario. Short-circuiting
  // means taps_.at runs only when art is tap. Faults are not looked up at all while the list is
  // empty.
  const Lesefehler* fehler =
      lesefehler_.leer() ? nullptr
                         : lesefehler_.fuer({objekt, art == Art::tap && !taps_.at(objekt).vomSzenario,
                                             art == Art::aggregat, adresse.mSelector, nurGroesse, jetztUnterSperre()});
  if (fehler && fehler->status) return *fehler->status;
  const std::optional<std::uint32_t> falscheGroesse = fehler ? fehler->groesse : std::nullopt;

  return antwort.beantworten(nurGroesse, groesse, ziel, falscheGroesse);
}

// Size query: a null target and nurGroesse set, so only outDataSize is written on success. The
// time and delivery list that mitZustand passes in are not used.
OSStatus SimuliertesAudioSystem::AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                                                const AudioObjectPropertyAddress* inAddress,
                                                                std::uint32_t inQualifierDataSize,
                                                                const void* inQualifierData,
                                                                std::uint32_t* outDataSize) {
  return mitZustand([&](std::int64_t, std::vector<Zustellung>&) {
    return lesen(true, inObjectID, *inAddress, inQualifierDataSize, inQualifierData, outDataSize, nullptr);
  });
}

// ioDataSize carries the caller's buffer size in and the written size out, as beantworten handles
// it.
OSStatus SimuliertesAudioSystem::AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                                            const AudioObjectPropertyAddress* inAddress,
                                                            std::uint32_t inQualifierDataSize,
                                                            const void* inQualifierData, std::uint32_t* ioDataSize,
                                                            void* outData) {
  return mitZustand([&](std::int64_t, std::vector<Zustellung>&) {
    return lesen(false, inObjectID, *inAddress, inQualifierDataSize, inQualifierData, ioDataSize, outData);
  });
}

}  // namespace zavren::simulation
