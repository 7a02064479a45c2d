// Property reads: which object an id names, the answer to each selector
// the seam reads, and the scenario's read faults applied to it.
#include "coreaudio/simulation/simuliertes_audio_system.h"

#include <cstring>

#include "coreaudio/eigenschafts_antwort.h"
#include "coreaudio/tap_regeln.h"

namespace zavren::simulation {

// The checks run in a fixed order: system id, processes, devices, taps; an id found in more than
// one map takes the first match. A device whose aggregat flag is set reports Art::aggregat. An id
// found in none gives keins, which lesen turns into kAudioHardwareBadObjectError.
SimuliertesAudioSystem::Art SimuliertesAudioSystem::artVon(AudioObjectID objekt) const {
  if (objekt == kAudioObjectSystemObject) return Art::system;
  if (prozesse_.count(objekt)) return Art::prozess;
  if (auto g = geraete_.find(objekt); g != geraete_.end()) return g->second.aggregat ? Art::aggregat : Art::geraet;
  if (taps_.count(objekt)) return Art::tap;
  return Art::keins;
}

// If standardAusgabe_ is not a key of geraete_ (for example kAudioObjectUnknown), the answer falls
// back to 48000 instead of failing.
double SimuliertesAudioSystem::standardRate() const {
  auto g = geraete_.find(standardAusgabe_);
  return g == geraete_.end() ? 48000.0 : g->second.rate;
}

// A linear search over every tap. Destroyed taps are skipped, and UIDs are compared with
// tapUIDGleich rather than ==. The returned pointer points into taps_.
const SimuliertesAudioSystem::TapZustand* SimuliertesAudioSystem::tapMitUID(const std::string& uid) const {
  for (const auto& [objekt, tap] : taps_)
    if (!tap.zerstoert && tapUIDGleich(tap.uid, uid)) return &tap;
  return nullptr;
}

// This is the common body of the size query (nurGroesse true) and the data read. The steps are:
// object check, scope and element check, the selector's answer built into antwort, the scenario's
// read faults, and then antwort writes the result. Only the global scope and the main element are
// answered, so any other address gives an unknown-property error even for a known selector.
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

  // An unknown selector returns at once, so read faults are never consulted for it.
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
        // The qualifier is required only for a data read. A size query skips the pid lookup and
        // answers with kAudioObjectUnknown, which gives the same size as a real id.
        if (!nurGroesse && (qualifier == nullptr || qualifierGroesse != sizeof(pid_t))) return kAudio_ParamError;
        AudioObjectID gefunden = kAudioObjectUnknown;
        if (!nurGroesse) {
          pid_t pid;
          std::memcpy(&pid, qualifier, sizeof(pid));
          // The search follows the order of prozessReihe_ and the first matching pid wins. No
          // match still succeeds, with the answer kAudioObjectUnknown. at() requires every listed
          // id to be in prozesse_.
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
        // A missing bundle is passed on as nullopt, so antwort decides how an absent text is
        // reported.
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
    // This case cannot be reached because keins already returned above; it keeps the switch
    // exhaustive.
    case Art::keins:
      return kAudioHardwareBadObjectError;
  }

  // The fault lookup is skipped when no read faults are set. The key is the object, whether it is
  // a tap not taken from the scenario, whether it is an aggregate, the selector, size query or
  // data read, and the current time. The tap test comes first so taps_.at is called only for taps.
  const Lesefehler* fehler =
      lesefehler_.leer() ? nullptr
                         : lesefehler_.fuer({objekt, art == Art::tap && !taps_.at(objekt).vomSzenario,
                                             art == Art::aggregat, s, nurGroesse, jetztUnterSperre()});
  // A fault status replaces the whole answer. Otherwise a fault can only change the reported size,
  // which beantworten applies.
  if (fehler && fehler->status) return *fehler->status;
  const std::optional<std::uint32_t> falscheGroesse = fehler ? fehler->groesse : std::nullopt;

  return antwort.beantworten(nurGroesse, groesse, ziel, falscheGroesse);
}

OSStatus SimuliertesAudioSystem::AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                                                const AudioObjectPropertyAddress* inAddress,
                                                                std::uint32_t inQualifierDataSize,
                                                                const void* inQualifierData,
                                                                std::uint32_t* outDataSize) {
  // Null arguments are refused before the state is entered; the size query passes a null ziel on
  // to lesen.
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
  // A data read also needs a non-null outData, unlike the size query.
  if (inAddress == nullptr || ioDataSize == nullptr || outData == nullptr) return kAudio_ParamError;
  return mitZustand([&](std::int64_t, std::vector<Zustellung>&) {
    return lesen(false, inObjectID, *inAddress, inQualifierDataSize, inQualifierData, ioDataSize, outData);
  });
}

}  // namespace zavren::simulation
