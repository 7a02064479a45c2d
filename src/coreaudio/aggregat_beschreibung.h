// What a backend takes from the description of a private aggregate device
// (the dictionary of AudioHardwareCreateAggregateDevice, keys "name",
// "uid", "private", "stacked", "tapautostart" and "taps" with "uid" and
// "drift"), checked once for every backend as the platform would accept it.
//
// The checks, in this order, with the status of the first that fails:
// 1. the description is an object with a non-empty text "uid":
//    kAudio_ParamError;
// 2. no device of the system has that UID yet:
//    kAudioHardwareIllegalOperationError;
// 3. "taps", when given, is a list of objects, each with a text "uid" that
//    names a tap that exists now: kAudio_ParamError.
// The other keys are the device's settings, which no backend needs to act
// on, and are not checked.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "coreaudio/audio_typen.h"
#include "output/json.h"

namespace zavren {

struct AggregatBeschreibung {
  std::string uid;
  // The sub-taps' UIDs as given, in their order; the first is the device's
  // input.
  std::vector<std::string> tapUIDs;

  // Whether a UID is taken by a device, and whether a tap with a UID exists
  // (tap UIDs compare as tapUIDGleich does): the backend's own view.
  using UIDVergeben = std::function<bool(const std::string& uid)>;
  using TapDa = std::function<bool(const std::string& uid)>;

  // 0 and `aus` filled, or the status of the first failed check.
  static OSStatus pruefen(const JSON& beschreibung, const UIDVergeben& uidVergeben, const TapDa& tapDa,
                          AggregatBeschreibung& aus);
};

}  // namespace zavren
