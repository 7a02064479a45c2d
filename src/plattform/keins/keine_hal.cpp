/*
 * Implements the audio seam for a build with no audio system. Each device, property, tap and IO
 * call ignores its arguments and returns one shared status, so callers see hardware that is not
 * running. The host clock is backed by the monotonic nanosecond counter, and host time converts to
 * nanoseconds unchanged. keineHAL hands out a single shared instance, created on its first call.
 */
#include "plattform/keins/keine_hal.h"

#include "coreaudio/monoton_nanos.h"

namespace zavren {

namespace {
// One status is shared by every stub below, so changing it changes what all of them report.
constexpr OSStatus kNichtDa = kAudioHardwareNotRunningError;
}  // namespace

OSStatus KeineHAL::AudioObjectGetPropertyDataSize(AudioObjectID, const AudioObjectPropertyAddress*, std::uint32_t,
                                                  const void*, std::uint32_t*) {
  return kNichtDa;
}
OSStatus KeineHAL::AudioObjectGetPropertyData(AudioObjectID, const AudioObjectPropertyAddress*, std::uint32_t,
                                              const void*, std::uint32_t*, void*) {
  return kNichtDa;
}
OSStatus KeineHAL::AudioObjectAddPropertyListenerBlock(AudioObjectID, const AudioObjectPropertyAddress*,
                                                       const dispatch::queue_t&,
                                                       const AudioObjectPropertyListenerBlock&) {
  return kNichtDa;
}
OSStatus KeineHAL::AudioObjectRemovePropertyListenerBlock(AudioObjectID, const AudioObjectPropertyAddress*,
                                                          const dispatch::queue_t&,
                                                          const AudioObjectPropertyListenerBlock&) {
  return kNichtDa;
}
OSStatus KeineHAL::AudioHardwareCreateProcessTap(const CATapDescription&, AudioObjectID*) { return kNichtDa; }
OSStatus KeineHAL::AudioHardwareDestroyProcessTap(AudioObjectID) { return kNichtDa; }
OSStatus KeineHAL::AudioHardwareCreateAggregateDevice(const AudioAggregateDeviceDescription&, AudioObjectID*) {
  return kNichtDa;
}
OSStatus KeineHAL::AudioHardwareDestroyAggregateDevice(AudioObjectID) { return kNichtDa; }
OSStatus KeineHAL::AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID*, AudioObjectID, const dispatch::queue_t&,
                                                      AudioDeviceIOBlock) {
  return kNichtDa;
}
OSStatus KeineHAL::AudioDeviceStart(AudioObjectID, AudioDeviceIOProcID) { return kNichtDa; }
OSStatus KeineHAL::AudioDeviceStop(AudioObjectID, AudioDeviceIOProcID) { return kNichtDa; }
OSStatus KeineHAL::AudioDeviceDestroyIOProcID(AudioObjectID, AudioDeviceIOProcID) { return kNichtDa; }

// Host time is already in nanoseconds here, which is why the conversion below is the identity;
// changing one without the other would skew durations computed from host times.
std::uint64_t KeineHAL::AudioGetCurrentHostTime() { return monotonNanos(); }

// This is the identity: a host time of 1500 gives 1500 ns, matching the unit
// AudioGetCurrentHostTime returns.
std::uint64_t KeineHAL::AudioConvertHostTimeToNanos(std::uint64_t inHostTime) { return inHostTime; }

std::shared_ptr<AudioHAL> keineHAL() {
  // The shared_ptr is heap-allocated and never deleted, so it outlives static destruction; the
  // function-local static makes first-call initialisation thread-safe, and every call returns a
  // copy sharing the same KeineHAL.
  static const auto* instanz = new std::shared_ptr<AudioHAL>(std::make_shared<KeineHAL>());
  return *instanz;
}

}  // namespace zavren
