/*
 * Builds a snapshot of the audio system's process objects. It reads the id list from the system
 * object, then reads each id's pid, input flag, output flag and bundle text, in that order. A
 * failed list read fails the whole call. For a process, the first failing read ends it: a
 * bad-object status drops it silently, and any other error adds its description text and moves on.
 */
#include "coreaudio/audio_prozess.h"

#include "coreaudio/eigenschaften.h"

namespace zavren {

namespace {

// The four reads of one process object, in this order, stopping at the first
// failure.
Ergebnis<AudioProzess> leseProzess(AudioHAL& hal, AudioObjectID objekt) {
  auto pid = leseWert<std::int32_t>(hal, objekt, kAudioProcessPropertyPID, -1, "ProcessPID");
  if (!pid) return pid.fehler();
  auto eingabe = leseWert<std::uint32_t>(hal, objekt, kAudioProcessPropertyIsRunningInput, 0, "IsRunningInput");
  if (!eingabe) return eingabe.fehler();
  auto ausgabe = leseWert<std::uint32_t>(hal, objekt, kAudioProcessPropertyIsRunningOutput, 0, "IsRunningOutput");
  if (!ausgabe) return ausgabe.fehler();
  auto bundle = leseText(hal, objekt, kAudioProcessPropertyBundleID, "ProcessBundleID");
  if (!bundle) return bundle.fehler();

  AudioProzess prozess;
  prozess.objekt = objekt;
  prozess.pid = *pid;
  // An empty bundle text is treated like a null reference, so `bundle` stays absent in both cases.
  if (bundle->has_value() && !(*bundle)->empty()) prozess.bundle = std::move(**bundle);
  prozess.eingabeAktiv = *eingabe != 0;
  prozess.ausgabeAktiv = *ausgabe != 0;
  return prozess;
}

}  // namespace

Ergebnis<AudioProzessSchnappschuss> audioProzesse(AudioHAL& hal) {
  auto liste = leseObjektListe(hal, systemObjekt, kAudioHardwarePropertyProcessObjectList, "ProcessObjectList");
  if (!liste) return liste.fehler();

  AudioProzessSchnappschuss schnappschuss;
  schnappschuss.prozesse.reserve(liste->size());
  for (AudioObjectID objekt : *liste) {
    auto prozess = leseProzess(hal, objekt);
    if (prozess) {
      schnappschuss.prozesse.push_back(std::move(*prozess));
      continue;
    }
    // '!obj': the process ended after the list was read; not worth a word.
    const auto& fehler = prozess.fehler();
    // Only an error carrying the bad-object status is dropped. A size mismatch from leseWert
    // carries no status, so it is always listed.
    if (fehler.status && *fehler.status == kAudioHardwareBadObjectError) continue;
    schnappschuss.uebersprungen.push_back(fehler.description());
  }
  return schnappschuss;
}

}  // namespace zavren
