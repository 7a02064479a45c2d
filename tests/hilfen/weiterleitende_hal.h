// An audio seam that passes every call on to another one. Tests and
// benchmarks derive from it to watch or count the calls they care about
// and override only those.
#pragma once

#include <memory>
#include <utility>

#include "coreaudio/audio_hal.h"

namespace zavren::test {

// Every seam call is forwarded here. A derived class that overrides one call still passes all the
// others through unchanged, status codes and output parameters included.
class WeiterleitendeHAL : public AudioHAL {
 public:
  // innen must not be null, because every forwarding call dereferences it without a check.
  explicit WeiterleitendeHAL(std::shared_ptr<AudioHAL> innen) : innen_(std::move(innen)) {}

  OSStatus AudioObjectGetPropertyDataSize(AudioObjectID o, const AudioObjectPropertyAddress* a, std::uint32_t qg,
                                          const void* q, std::uint32_t* g) override {
    return innen_->AudioObjectGetPropertyDataSize(o, a, qg, q, g);
  }
  OSStatus AudioObjectGetPropertyData(AudioObjectID o, const AudioObjectPropertyAddress* a, std::uint32_t qg,
                                      const void* q, std::uint32_t* g, void* d) override {
    return innen_->AudioObjectGetPropertyData(o, a, qg, q, g, d);
  }
  // Registration and removal hand the inner seam the caller's own queue and block references
  // unchanged.
  OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID o, const AudioObjectPropertyAddress* a,
                                               const dispatch::queue_t& q,
                                               const AudioObjectPropertyListenerBlock& l) override {
    return innen_->AudioObjectAddPropertyListenerBlock(o, a, q, l);
  }
  OSStatus AudioObjectRemovePropertyListenerBlock(AudioObjectID o, const AudioObjectPropertyAddress* a,
                                                  const dispatch::queue_t& q,
                                                  const AudioObjectPropertyListenerBlock& l) override {
    return innen_->AudioObjectRemovePropertyListenerBlock(o, a, q, l);
  }
  OSStatus AudioHardwareCreateProcessTap(const CATapDescription& d, AudioObjectID* t) override {
    return innen_->AudioHardwareCreateProcessTap(d, t);
  }
  OSStatus AudioHardwareDestroyProcessTap(AudioObjectID t) override { return innen_->AudioHardwareDestroyProcessTap(t); }
  OSStatus AudioHardwareCreateAggregateDevice(const AudioAggregateDeviceDescription& d, AudioObjectID* g) override {
    return innen_->AudioHardwareCreateAggregateDevice(d, g);
  }
  OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID g) override {
    return innen_->AudioHardwareDestroyAggregateDevice(g);
  }
  OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* p, AudioObjectID g, const dispatch::queue_t& q,
                                              AudioDeviceIOBlock b) override {
    // The block is taken by value and moved into the inner call, so it is not copied a second time
    // here.
    return innen_->AudioDeviceCreateIOProcIDWithBlock(p, g, q, std::move(b));
  }
  OSStatus AudioDeviceStart(AudioObjectID g, AudioDeviceIOProcID p) override { return innen_->AudioDeviceStart(g, p); }
  OSStatus AudioDeviceStop(AudioObjectID g, AudioDeviceIOProcID p) override { return innen_->AudioDeviceStop(g, p); }
  OSStatus AudioDeviceDestroyIOProcID(AudioObjectID g, AudioDeviceIOProcID p) override {
    return innen_->AudioDeviceDestroyIOProcID(g, p);
  }
  // The host clock is forwarded as well, so wrapping a seam leaves its time base unchanged.
  std::uint64_t AudioGetCurrentHostTime() override { return innen_->AudioGetCurrentHostTime(); }
  std::uint64_t AudioConvertHostTimeToNanos(std::uint64_t h) override { return innen_->AudioConvertHostTimeToNanos(h); }

 private:
  // Shared ownership keeps the inner seam alive as long as this wrapper, even after the caller
  // drops its own pointer.
  std::shared_ptr<AudioHAL> innen_;
};

}  // namespace zavren::test
