#include "coreaudio/aggregat_beschreibung.h"

namespace zavren {

OSStatus aggregatBeschreibungPruefen(const AudioAggregateDeviceDescription& beschreibung,
                                     const AggregatUIDVergeben& uidVergeben, const AggregatTapDa& tapDa) {
  if (beschreibung.uid.empty()) return kAudio_ParamError;
  // A taken UID is reported before anything wrong with the sub-taps.
  if (uidVergeben(beschreibung.uid)) return kAudioHardwareIllegalOperationError;
  for (const AudioSubTapDescription& tap : beschreibung.taps)
    if (!tapDa(tap.uid)) return kAudio_ParamError;
  return 0;
}

}  // namespace zavren
