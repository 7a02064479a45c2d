/*
 * Counts what the audio system still lists after a capture teardown: devices whose UID begins with
 * the tool's aggregate prefix, and taps whose UID, upper-cased, is among the UIDs this process
 * recorded. Devices are counted first, then taps. If a list cannot be read, a warning goes out and
 * the counts so far are returned. restObjekteMeldung turns the two counts into one readable
 * sentence.
 */
#include "capture/rest_objekte.h"

#include <algorithm>
#include <cctype>

#include "coreaudio/eigenschaften.h"
#include "output/ausgabe.h"

namespace zavren {

namespace {

// Each byte goes through unsigned char so that bytes above 127 are valid arguments to toupper; a
// tap UID the system returns in lower case then still matches the upper-case recorded set.
std::string grossgeschrieben(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

void pruefungUnmoeglich(const CoreAudioFehler& fehler) {
  Ausgabe::stderr(Ausgabe::warnung("core_audio", "Abbau-Prüfung nicht möglich: " + fehler.description()));
}

}  // namespace

RestObjekte zaehleRestObjekte(AudioHAL& hal, const std::string& aggregatUIDPraefix, const std::set<std::string>& erzeugteTapUIDs) {
  RestObjekte rest;

  auto geraete = leseObjektListe(hal, systemObjekt, kAudioHardwarePropertyDevices, "Devices");
  if (!geraete) {
    pruefungUnmoeglich(geraete.fehler());
    // Returning here leaves taps at 0, since the tap list is never read.
    return rest;
  }
  for (AudioObjectID geraet : *geraete) {
    auto uid = leseText(hal, geraet, kAudioDevicePropertyDeviceUID, "DeviceUID");
    // Both the read and its optional text must be present; an unreadable or absent UID is skipped,
    // not counted.
    if (uid && *uid && (*uid)->starts_with(aggregatUIDPraefix)) ++rest.geraete;
  }

  auto taps = leseObjektListe(hal, systemObjekt, kAudioHardwarePropertyTapList, "TapList");
  if (!taps) {
    pruefungUnmoeglich(taps.fehler());
    return rest;
  }
  for (AudioObjectID tap : *taps) {
    auto uid = leseText(hal, tap, kAudioTapPropertyUID, "TapUID");
    if (uid && *uid && erzeugteTapUIDs.count(grossgeschrieben(**uid)) != 0) ++rest.taps;
  }
  return rest;
}

std::string restObjekteMeldung(const RestObjekte& rest) {
  return "nach dem Abbau noch vorhanden: " + std::to_string(rest.geraete) + " Aggregatgerät(e), " +
         std::to_string(rest.taps) + " Tap(s)";
}

}  // namespace zavren
