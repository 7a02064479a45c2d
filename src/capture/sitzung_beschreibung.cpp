/*
 * Fills the tap and aggregate-device descriptions that a capture session hands to the audio
 * system, and checks the tap's stream format before the session relies on it. The tap UUID links
 * the two: the aggregate device names that same UUID as its only sub-tap.
 */
#include "capture/sitzung_beschreibung.h"

#include <cstdint>

namespace zavren {

CATapDescription tapBeschreibung(const std::vector<AudioObjectID>& ausgeschlossen, const std::string& tapUUID) {
  CATapDescription beschreibung;
  beschreibung.processes = ausgeschlossen;
  beschreibung.exclusive = true;  // everything except the listed processes
  beschreibung.mixdown = true;
  beschreibung.mono = false;      // stereo; the callback averages to mono
  beschreibung.UUID = tapUUID;
  beschreibung.name = kSitzungsName;
  beschreibung.isPrivate = true;  // invisible to other applications
  beschreibung.muteBehavior = 0;  // unmuted: the user still hears the call
  return beschreibung;
}

AudioAggregateDeviceDescription aggregatBeschreibung(const std::string& aggregatUID, const std::string& tapUUID) {
  AudioAggregateDeviceDescription beschreibung;
  beschreibung.name = kSitzungsName;
  beschreibung.uid = aggregatUID;
  beschreibung.isPrivate = true;     // invisible to other applications
  beschreibung.isStacked = false;
  beschreibung.tapAutoStart = false;
  // The sub-tap is found by the UUID given to tapBeschreibung; false keeps drift compensation off,
  // as the header states.
  beschreibung.taps = {AudioSubTapDescription{tapUUID, false}};
  return beschreibung;
}

Ergebnis<void> pruefeTapFormat(const AudioStreamBasicDescription& format) {
  // For example, 16-bit integer PCM fails because the bit count is not 32 and the float flag is
  // absent, and a float format with zero channels fails too.
  const bool passt = format.mFormatID == kAudioFormatLinearPCM && format.mBitsPerChannel == 32 &&
                     format.mChannelsPerFrame != 0 && (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
  if (passt) return {};
  // No status is given because the format was read successfully; the format itself is the fault.
  // The hint gives the four-character ID, the raw flag number and the bit count.
  return CoreAudioFehler("TapFormat", std::nullopt, "core_audio",
                         "nicht unterstütztes Format (ID " + viererCode(static_cast<std::int32_t>(format.mFormatID)) +
                             ", Flags " + std::to_string(format.mFormatFlags) + ", " +
                             std::to_string(format.mBitsPerChannel) + " Bit)");
}

}  // namespace zavren
