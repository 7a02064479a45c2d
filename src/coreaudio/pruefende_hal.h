// The checks of the audio seam that need nothing of a backend's state, made
// once in front of every backend (the composition root wraps each one in
// it), so that every backend answers a malformed call, and a call from
// inside an input procedure's block, the same way (audio_hal.h lists the
// answers). What needs a backend's state (does the object exist, is a UID
// taken, which procedure is whose) stays with the backend.
//
// To know when a call comes from inside a block, the block a backend is
// given is this front's wrapping of the caller's block: it marks the thread
// as inside a block of that procedure while the caller's block runs (a
// thread-local pointer, set and reset: nothing locks, allocates or waits).
//
// Thread-safe as the backend is; it keeps no state of its own.
#pragma once

#include <memory>

#include "coreaudio/audio_hal.h"

namespace zavren {

class PruefendeHAL final : public AudioHAL {
 public:
  explicit PruefendeHAL(std::shared_ptr<AudioHAL> backend);

  OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                          std::uint32_t inQualifierDataSize, const void* inQualifierData,
                                          std::uint32_t* outDataSize) override;
  OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                      std::uint32_t inQualifierDataSize, const void* inQualifierData,
                                      std::uint32_t* ioDataSize, void* outData) override;
  OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                               const dispatch::queue_t& inDispatchQueue,
                                               const AudioObjectPropertyListenerBlock& inListener) override;
  OSStatus AudioObjectRemovePropertyListenerBlock(AudioObjectID inObjectID,
                                                  const AudioObjectPropertyAddress* inAddress,
                                                  const dispatch::queue_t& inDispatchQueue,
                                                  const AudioObjectPropertyListenerBlock& inListener) override;
  OSStatus AudioHardwareCreateProcessTap(const CATapDescription& inDescription, AudioObjectID* outTapID) override;
  OSStatus AudioHardwareDestroyProcessTap(AudioObjectID inTapID) override;
  OSStatus AudioHardwareCreateAggregateDevice(const AudioAggregateDeviceDescription& inDescription,
                                              AudioObjectID* outDeviceID) override;
  OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID inDeviceID) override;
  OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* outIOProcID, AudioObjectID inDevice,
                                              const dispatch::queue_t& inDispatchQueue,
                                              AudioDeviceIOBlock inIOBlock) override;
  OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) override;
  OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) override;
  OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) override;
  std::uint64_t AudioGetCurrentHostTime() override;
  std::uint64_t AudioConvertHostTimeToNanos(std::uint64_t inHostTime) override;

 private:
  const std::shared_ptr<AudioHAL> backend_;
};

}  // namespace zavren
