// Base for the tests' stand-ins of the audio seam. Every operation answers one
// refusal status (by default the platform's "unsupported operation", as an
// audio system without that feature would), and the host clock stands still
// at zero with ticks as nanoseconds. A fake derives from it and overrides only
// the operations its tests exercise, so a call nobody expected comes back as
// a plain platform error instead of doing something.
#pragma once

#include <cstdint>

#include "coreaudio/audio_hal.h"

namespace zavren::test {

class AudioHALAttrappe : public AudioHAL {
 public:
  explicit AudioHALAttrappe(OSStatus ablehnung = kAudioHardwareUnsupportedOperationError)
      : ablehnung_(ablehnung) {}

  OSStatus AudioObjectGetPropertyDataSize(AudioObjectID, const AudioObjectPropertyAddress*, std::uint32_t,
                                          const void*, std::uint32_t*) override {
    return ablehnung_;
  }
  OSStatus AudioObjectGetPropertyData(AudioObjectID, const AudioObjectPropertyAddress*, std::uint32_t, const void*,
                                      std::uint32_t*, void*) override {
    return ablehnung_;
  }
  OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID, const AudioObjectPropertyAddress*,
                                               const dispatch::queue_t&,
                                               const AudioObjectPropertyListenerBlock&) override {
    return ablehnung_;
  }
  OSStatus AudioObjectRemovePropertyListenerBlock(AudioObjectID, const AudioObjectPropertyAddress*,
                                                  const dispatch::queue_t&,
                                                  const AudioObjectPropertyListenerBlock&) override {
    return ablehnung_;
  }
  OSStatus AudioHardwareCreateProcessTap(const CATapDescription&, AudioObjectID*) override { return ablehnung_; }
  OSStatus AudioHardwareDestroyProcessTap(AudioObjectID) override { return ablehnung_; }
  OSStatus AudioHardwareCreateAggregateDevice(const AudioAggregateDeviceDescription&, AudioObjectID*) override {
    return ablehnung_;
  }
  OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID) override { return ablehnung_; }
  OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID*, AudioObjectID, const dispatch::queue_t&,
                                              AudioDeviceIOBlock) override {
    return ablehnung_;
  }
  OSStatus AudioDeviceStart(AudioObjectID, AudioDeviceIOProcID) override { return ablehnung_; }
  OSStatus AudioDeviceStop(AudioObjectID, AudioDeviceIOProcID) override { return ablehnung_; }
  OSStatus AudioDeviceDestroyIOProcID(AudioObjectID, AudioDeviceIOProcID) override { return ablehnung_; }

  std::uint64_t AudioGetCurrentHostTime() override { return 0; }
  std::uint64_t AudioConvertHostTimeToNanos(std::uint64_t ticks) override { return ticks; }

 private:
  const OSStatus ablehnung_;
};

}  // namespace zavren::test
