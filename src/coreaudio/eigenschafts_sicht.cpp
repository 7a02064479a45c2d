/*
 * Routes one property read to the view. The object must exist and the address must be global
 * scope, element 0. The object's kind and the selector then choose which view call fills the
 * answer, and in which form. A size query skips the pid lookup and the bundle text, because those
 * answers have a fixed natural size either way.
 */
#include "coreaudio/eigenschafts_sicht.h"

#include <cstring>

namespace zavren {

namespace {

OSStatus systemObjektLesen(EigenschaftsSicht& sicht, bool nurGroesse, AudioObjectPropertySelector s,
                      std::uint32_t qualifierGroesse, const void* qualifier, EigenschaftsAntwort& antwort) {
  if (s == kAudioHardwarePropertyProcessObjectList) {
    antwort.setzeListe(sicht.prozessObjekte());
  } else if (s == kAudioHardwarePropertyDevices) {
    antwort.setzeListe(sicht.geraete());
  } else if (s == kAudioHardwarePropertyTapList) {
    antwort.setzeListe(sicht.taps());
  } else if (s == kAudioHardwarePropertyDefaultOutputDevice) {
    antwort.setzeWert(sicht.standardAusgabe());
  } else if (s == kAudioHardwarePropertyTranslatePIDToProcessObject) {
    // A data read needs a qualifier of exactly sizeof(pid_t) bytes. A size query passes without
    // one and sets the value only to fix its 4-byte size.
    if (!nurGroesse && (qualifier == nullptr || qualifierGroesse != sizeof(pid_t))) return kAudio_ParamError;
    AudioObjectID gefunden = kAudioObjectUnknown;
    if (!nurGroesse) {
      pid_t pid;
      // memcpy reads the qualifier whatever its alignment.
      std::memcpy(&pid, qualifier, sizeof(pid));
      gefunden = sicht.prozessMitPID(pid);
    }
    antwort.setzeWert(gefunden);
  } else {
    return kAudioHardwareUnknownPropertyError;
  }
  return 0;
}

OSStatus prozessObjektLesen(EigenschaftsSicht& sicht, bool nurGroesse, AudioObjectID objekt,
                       AudioObjectPropertySelector s, EigenschaftsAntwort& antwort) {
  if (s == kAudioProcessPropertyBundleID) {
    antwort.setzeText(nurGroesse ? std::nullopt : sicht.bundle(objekt));
    return 0;
  }
  // The view's prozess is called before the selector is checked, so even an unknown selector on a
  // process object triggers one call.
  const EigenschaftsSicht::Prozess p = sicht.prozess(objekt);
  if (s == kAudioProcessPropertyPID) {
    antwort.setzeWert(static_cast<std::int32_t>(p.pid));
  } else if (s == kAudioProcessPropertyIsRunningInput) {
    antwort.setzeWert(static_cast<std::uint32_t>(p.eingabe ? 1 : 0));
  } else if (s == kAudioProcessPropertyIsRunningOutput) {
    antwort.setzeWert(static_cast<std::uint32_t>(p.ausgabe ? 1 : 0));
  } else {
    return kAudioHardwareUnknownPropertyError;
  }
  return 0;
}

}  // namespace

OSStatus eigenschaftAuswaehlen(EigenschaftsSicht& sicht, bool nurGroesse, AudioObjectID objekt,
                               const AudioObjectPropertyAddress& adresse, std::uint32_t qualifierGroesse,
                               const void* qualifier, EigenschaftsAntwort& antwort) {
  using Art = EigenschaftsSicht::Art;
  const Art art = sicht.artVon(objekt);
  // Existence is checked before the address, so a missing object reports bad-object even when its
  // scope is wrong as well.
  if (art == Art::keins) return kAudioHardwareBadObjectError;
  if (adresse.mScope != kAudioObjectPropertyScopeGlobal || adresse.mElement != kAudioObjectPropertyElementMain)
    return kAudioHardwareUnknownPropertyError;
  const AudioObjectPropertySelector s = adresse.mSelector;
  switch (art) {
    case Art::system:
      return systemObjektLesen(sicht, nurGroesse, s, qualifierGroesse, qualifier, antwort);
    case Art::prozess:
      return prozessObjektLesen(sicht, nurGroesse, objekt, s, antwort);
    case Art::geraet:
      if (s == kAudioDevicePropertyDeviceUID) {
        // Devices and taps answer their UID through the same view call; only the selector differs.
        antwort.setzeText(sicht.uid(objekt));
      } else if (s == kAudioDevicePropertyNominalSampleRate) {
        antwort.setzeWert(sicht.rate(objekt));
      } else {
        return kAudioHardwareUnknownPropertyError;
      }
      return 0;
    case Art::tap:
      if (s == kAudioTapPropertyUID) {
        antwort.setzeText(sicht.uid(objekt));
      } else if (s == kAudioTapPropertyFormat) {
        antwort.setzeWert(sicht.tapFormat(objekt));
      } else {
        return kAudioHardwareUnknownPropertyError;
      }
      return 0;
    case Art::keins:
      break;
  }
  // Each named kind returns inside the switch, so only a value outside the enumerators gets here.
  return kAudioHardwareBadObjectError;
}

}  // namespace zavren
