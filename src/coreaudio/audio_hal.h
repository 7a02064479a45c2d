// The platform seam of the audio layer: exactly the operations the tool needs
// from an audio system, with the platform's names and status numbers, so that
// every error text comes out the same whichever backend answers. A backend is
// one folder below src/coreaudio/ that implements this interface (and the
// process-identity seam); nothing above the seam knows which one runs.
//
// Rules every backend keeps:
// - 0 is success; failures are the platform's status numbers ('!obj', '!hog',
//   'stop', -50, ...), never exceptions;
// - a text property is written as a CFStringRef the caller owns; null means
//   absent;
// - listener blocks run on the queue given at registration; removal takes the
//   same address, queue and block (compared by identity);
// - an input procedure's block runs on a real-time thread of the backend's
//   from AudioDeviceStart until AudioDeviceStop returns;
// - host time is one monotonic clock, the same in the callbacks' time stamps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coreaudio/audio_typen.h"
#include "lifecycle/dispatch.h"

namespace zavren {

using AudioObjectPropertyListenerBlock =
    std::shared_ptr<const std::function<void(std::uint32_t inNumberAddresses,
                                             const AudioObjectPropertyAddress* inAddresses)>>;

using AudioDeviceIOBlock =
    std::function<void(const AudioTimeStamp* inNow, const AudioBufferList* inInputData,
                       const AudioTimeStamp* inInputTime, AudioBufferList* outOutputData,
                       const AudioTimeStamp* inOutputTime)>;

struct AudioDeviceIOProc;  // opaque to callers
using AudioDeviceIOProcID = AudioDeviceIOProc*;

// What a process tap records: a stereo mixdown of the output of every process
// except `processes` (when `exclusive`), or of exactly those.
struct CATapDescription {
  std::vector<AudioObjectID> processes;  // process object ids, ascending
  bool exclusive = true;
  bool mixdown = true;
  bool mono = false;
  std::string UUID;                      // canonical upper-case form
  std::string name;
  bool isPrivate = false;
  int muteBehavior = 0;                  // 0: CATapUnmuted
};

// One sub-tap of an aggregate device: an entry of the device's tap list.
struct AudioSubTapDescription {
  std::string uid;                 // kAudioSubTapUIDKey ("uid"): the tap's UUID, any case
  bool driftCompensation = false;  // kAudioSubTapDriftCompensationKey ("drift")

  bool operator==(const AudioSubTapDescription&) const = default;
};

// A private aggregate device made of taps: the aggregate-device dictionary
// of AudioHardwareCreateAggregateDevice, one field per key the tool sets.
struct AudioAggregateDeviceDescription {
  std::string name;                          // kAudioAggregateDeviceNameKey ("name")
  std::string uid;                           // kAudioAggregateDeviceUIDKey ("uid")
  bool isPrivate = false;                    // kAudioAggregateDeviceIsPrivateKey ("private")
  bool isStacked = false;                    // kAudioAggregateDeviceIsStackedKey ("stacked")
  bool tapAutoStart = false;                 // kAudioAggregateDeviceTapAutoStartKey ("tapautostart")
  std::vector<AudioSubTapDescription> taps;  // kAudioAggregateDeviceTapListKey ("taps"); the first is the input

  bool operator==(const AudioAggregateDeviceDescription&) const = default;
};

class AudioHAL {
 public:
  virtual ~AudioHAL() = default;

  virtual OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                                  const AudioObjectPropertyAddress* inAddress,
                                                  std::uint32_t inQualifierDataSize,
                                                  const void* inQualifierData,
                                                  std::uint32_t* outDataSize) = 0;
  virtual OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                              const AudioObjectPropertyAddress* inAddress,
                                              std::uint32_t inQualifierDataSize,
                                              const void* inQualifierData,
                                              std::uint32_t* ioDataSize, void* outData) = 0;

  virtual OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID inObjectID,
                                                       const AudioObjectPropertyAddress* inAddress,
                                                       const dispatch::queue_t& inDispatchQueue,
                                                       const AudioObjectPropertyListenerBlock& inListener) = 0;
  virtual OSStatus AudioObjectRemovePropertyListenerBlock(AudioObjectID inObjectID,
                                                          const AudioObjectPropertyAddress* inAddress,
                                                          const dispatch::queue_t& inDispatchQueue,
                                                          const AudioObjectPropertyListenerBlock& inListener) = 0;

  virtual OSStatus AudioHardwareCreateProcessTap(const CATapDescription& inDescription,
                                                 AudioObjectID* outTapID) = 0;
  virtual OSStatus AudioHardwareDestroyProcessTap(AudioObjectID inTapID) = 0;

  virtual OSStatus AudioHardwareCreateAggregateDevice(const AudioAggregateDeviceDescription& inDescription,
                                                      AudioObjectID* outDeviceID) = 0;
  virtual OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID inDeviceID) = 0;

  // inDispatchQueue null: the block runs directly on the real-time thread.
  virtual OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* outIOProcID,
                                                      AudioObjectID inDevice,
                                                      const dispatch::queue_t& inDispatchQueue,
                                                      AudioDeviceIOBlock inIOBlock) = 0;
  virtual OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) = 0;
  virtual OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) = 0;
  virtual OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) = 0;

  virtual std::uint64_t AudioGetCurrentHostTime() = 0;
  virtual std::uint64_t AudioConvertHostTimeToNanos(std::uint64_t inHostTime) = 0;
};

}  // namespace zavren
