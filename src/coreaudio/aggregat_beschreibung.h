// The checks of a private aggregate device's description
// (AudioAggregateDeviceDescription, the dictionary of
// AudioHardwareCreateAggregateDevice), made once for every backend as the
// platform would make them.
//
// The checks, in this order, with the status of the first that fails:
// 1. the UID is not empty: kAudio_ParamError;
// 2. no device of the system has that UID yet:
//    kAudioHardwareIllegalOperationError;
// 3. every sub-tap names a tap that exists now: kAudio_ParamError.
// A description without sub-taps passes: the device then has no input. The
// name and the device's settings (private, stacked, tap auto-start, drift
// compensation) are not checked; no backend needs to act on them.
#pragma once

#include <functional>
#include <string>

#include "coreaudio/audio_hal.h"
#include "coreaudio/audio_typen.h"

namespace zavren {

// Whether a UID is taken by a device, and whether a tap with a UID exists
// (tap UIDs compare as tapUIDGleich does): the backend's own view, asked
// under the backend's lock.
using AggregatUIDVergeben = std::function<bool(const std::string& uid)>;
using AggregatTapDa = std::function<bool(const std::string& uid)>;

// 0, or the status of the first failed check.
OSStatus aggregatBeschreibungPruefen(const AudioAggregateDeviceDescription& beschreibung,
                                     const AggregatUIDVergeben& uidVergeben, const AggregatTapDa& tapDa);

}  // namespace zavren
