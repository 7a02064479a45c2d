#include "coreaudio/eigenschaften.h"

#include <algorithm>

#include "coreaudio/cf_string.h"

namespace zavren {

Ergebnis<std::vector<AudioObjectID>> leseObjektListe(AudioHAL& hal, AudioObjectID objekt, AudioObjectPropertySelector selektor,
                                                     const std::string& ort) {
  auto adr = adresse(selektor);
  std::uint32_t groesse = 0;
  OSStatus status = hal.AudioObjectGetPropertyDataSize(objekt, &adr, 0, nullptr, &groesse);
  if (status != 0) return CoreAudioFehler(ort + " (Größe)", status);
  if (groesse < sizeof(AudioObjectID)) return std::vector<AudioObjectID>{};

  const std::size_t anzahl = groesse / sizeof(AudioObjectID);
  std::vector<AudioObjectID> ids(anzahl, 0);
  std::uint32_t geliefert = static_cast<std::uint32_t>(anzahl * sizeof(AudioObjectID));
  status = hal.AudioObjectGetPropertyData(objekt, &adr, 0, nullptr, &geliefert, ids.data());
  if (status != 0) return CoreAudioFehler(ort, status);
  // The list may have changed between the two calls: a grown one is cut to
  // the buffer, a shrunk one to what actually came back.
  ids.resize(std::min<std::size_t>(anzahl, geliefert / sizeof(AudioObjectID)));
  return ids;
}

Ergebnis<std::optional<std::string>> leseText(AudioHAL& hal, AudioObjectID objekt, AudioObjectPropertySelector selektor,
                                              const std::string& ort) {
  auto adr = adresse(selektor);
  CFStringRef referenz = nullptr;
  std::uint32_t groesse = sizeof(CFStringRef);
  OSStatus status = hal.AudioObjectGetPropertyData(objekt, &adr, 0, nullptr, &groesse, &referenz);
  if (status != 0) return CoreAudioFehler(ort, status);
  if (referenz == nullptr) return std::optional<std::string>{};
  // The audio system hands out an owned reference.
  std::string text = CFStringText(referenz);
  CFRelease(referenz);
  return std::optional<std::string>(std::move(text));
}

Ergebnis<AudioObjectID> prozessObjekt(AudioHAL& hal, pid_t fuer) {
  auto adr = adresse(kAudioHardwarePropertyTranslatePIDToProcessObject);
  std::int32_t pid = fuer;
  AudioObjectID objekt = unbekanntesObjekt;
  std::uint32_t groesse = sizeof(objekt);
  OSStatus status = hal.AudioObjectGetPropertyData(systemObjekt, &adr, sizeof(pid), &pid, &groesse, &objekt);
  if (status != 0) return CoreAudioFehler("TranslatePIDToProcessObject(" + std::to_string(fuer) + ")", status);
  // unbekanntesObjekt is a valid answer: the audio system has no object for
  // this pid. The caller decides what that means.
  return objekt;
}

}  // namespace zavren
