// The audio seam when there is no audio system: every operation answers
// kAudioHardwareNotRunningError ('stop', 1937010544) and touches none of its
// out-parameters. Only the host clock works, in nanoseconds of the
// monotonic clock (monoton_nanos.h), so that code timing itself still runs.
#pragma once

#include <memory>

#include "coreaudio/audio_hal.h"

namespace zavren {

class KeineHAL final : public AudioHAL {
 public:
  OSStatus AudioObjectGetPropertyDataSize(AudioObjectID, const AudioObjectPropertyAddress*, std::uint32_t,
                                          const void*, std::uint32_t*) override;
  OSStatus AudioObjectGetPropertyData(AudioObjectID, const AudioObjectPropertyAddress*, std::uint32_t, const void*,
                                      std::uint32_t*, void*) override;
  OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID, const AudioObjectPropertyAddress*,
                                               const dispatch::queue_t&,
                                               const AudioObjectPropertyListenerBlock&) override;
  OSStatus AudioObjectRemovePropertyListenerBlock(AudioObjectID, const AudioObjectPropertyAddress*,
                                                  const dispatch::queue_t&,
                                                  const AudioObjectPropertyListenerBlock&) override;
  OSStatus AudioHardwareCreateProcessTap(const CATapDescription&, AudioObjectID*) override;
  OSStatus AudioHardwareDestroyProcessTap(AudioObjectID) override;
  OSStatus AudioHardwareCreateAggregateDevice(const AudioAggregateDeviceDescription&, AudioObjectID*) override;
  OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID) override;
  OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID*, AudioObjectID, const dispatch::queue_t&,
                                              AudioDeviceIOBlock) override;
  OSStatus AudioDeviceStart(AudioObjectID, AudioDeviceIOProcID) override;
  OSStatus AudioDeviceStop(AudioObjectID, AudioDeviceIOProcID) override;
  OSStatus AudioDeviceDestroyIOProcID(AudioObjectID, AudioDeviceIOProcID) override;
  std::uint64_t AudioGetCurrentHostTime() override;
  std::uint64_t AudioConvertHostTimeToNanos(std::uint64_t inHostTime) override;
};

// The one instance (never destroyed).
std::shared_ptr<AudioHAL> keineHAL();

}  // namespace zavren
