/*
 * Every audio call goes to the wrapped backend only after checks that need no backend state. Null
 * out-pointers, a qualifier size without data, a missing listener queue or block, and a UUID that
 * tapUUIDGueltig rejects all answer kAudio_ParamError. Creating an IO procedure wraps the caller's
 * block, so that while the block runs a thread-local marker names its device and procedure. Start,
 * stop and destroy of a procedure, and destroying an aggregate device, read that marker to refuse
 * calls that would wait on the running block. Host time calls pass straight through.
 */
#include "coreaudio/pruefende_hal.h"

#include <atomic>
#include <utility>

#include "coreaudio/tap_regeln.h"

namespace zavren {

namespace {

// The procedure whose block runs on this thread, and its device.
struct ImBlock {
  AudioObjectID geraet = kAudioObjectUnknown;
  // Null until the backend hands out a handle; it is written once by the creating thread and read
  // from the block's thread in AudioDeviceStart, hence atomic.
  std::atomic<AudioDeviceIOProcID> proc{nullptr};
};

// Null outside any block. The wrapper saves and restores it, so blocks nested on one thread unwind
// to the outer marker.
thread_local const ImBlock* tImBlock = nullptr;

}  // namespace

// The backend is held for the life of this front and never replaced.
PruefendeHAL::PruefendeHAL(std::shared_ptr<AudioHAL> backend) : backend_(std::move(backend)) {}

OSStatus PruefendeHAL::AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                                      const AudioObjectPropertyAddress* inAddress,
                                                      std::uint32_t inQualifierDataSize, const void* inQualifierData,
                                                      std::uint32_t* outDataSize) {
  if (inAddress == nullptr || outDataSize == nullptr) return kAudio_ParamError;
  // A nonzero qualifier size with no data is refused; a zero size passes whether or not a pointer
  // is given.
  if (inQualifierDataSize > 0 && inQualifierData == nullptr) return kAudio_ParamError;
  return backend_->AudioObjectGetPropertyDataSize(inObjectID, inAddress, inQualifierDataSize, inQualifierData,
                                                  outDataSize);
}

OSStatus PruefendeHAL::AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                                  std::uint32_t inQualifierDataSize, const void* inQualifierData,
                                                  std::uint32_t* ioDataSize, void* outData) {
  // Unlike the size query, this call also needs outData.
  if (inAddress == nullptr || ioDataSize == nullptr || outData == nullptr) return kAudio_ParamError;
  if (inQualifierDataSize > 0 && inQualifierData == nullptr) return kAudio_ParamError;
  return backend_->AudioObjectGetPropertyData(inObjectID, inAddress, inQualifierDataSize, inQualifierData, ioDataSize,
                                              outData);
}

OSStatus PruefendeHAL::AudioObjectAddPropertyListenerBlock(AudioObjectID inObjectID,
                                                           const AudioObjectPropertyAddress* inAddress,
                                                           const dispatch::queue_t& inDispatchQueue,
                                                           const AudioObjectPropertyListenerBlock& inListener) {
  // Both the listener handle and the block it holds must be non-empty.
  if (inAddress == nullptr || !inDispatchQueue || !inListener || !*inListener) return kAudio_ParamError;
  return backend_->AudioObjectAddPropertyListenerBlock(inObjectID, inAddress, inDispatchQueue, inListener);
}

OSStatus PruefendeHAL::AudioObjectRemovePropertyListenerBlock(AudioObjectID inObjectID,
                                                              const AudioObjectPropertyAddress* inAddress,
                                                              const dispatch::queue_t& inDispatchQueue,
                                                              const AudioObjectPropertyListenerBlock& inListener) {
  // Only the address is checked here; matching queue and block is left to the backend.
  if (inAddress == nullptr) return kAudio_ParamError;
  return backend_->AudioObjectRemovePropertyListenerBlock(inObjectID, inAddress, inDispatchQueue, inListener);
}

OSStatus PruefendeHAL::AudioHardwareCreateProcessTap(const CATapDescription& inDescription, AudioObjectID* outTapID) {
  if (outTapID == nullptr || !tapUUIDGueltig(inDescription.UUID)) return kAudio_ParamError;
  return backend_->AudioHardwareCreateProcessTap(inDescription, outTapID);
}

OSStatus PruefendeHAL::AudioHardwareDestroyProcessTap(AudioObjectID inTapID) {
  return backend_->AudioHardwareDestroyProcessTap(inTapID);
}

OSStatus PruefendeHAL::AudioHardwareCreateAggregateDevice(const AudioAggregateDeviceDescription& inDescription,
                                                          AudioObjectID* outDeviceID) {
  if (outDeviceID == nullptr) return kAudio_ParamError;
  return backend_->AudioHardwareCreateAggregateDevice(inDescription, outDeviceID);
}

OSStatus PruefendeHAL::AudioHardwareDestroyAggregateDevice(AudioObjectID inDeviceID) {
  // A block cannot wait for the procedures that go with the device.
  if (tImBlock != nullptr) return kAudioHardwareIllegalOperationError;
  return backend_->AudioHardwareDestroyAggregateDevice(inDeviceID);
}

OSStatus PruefendeHAL::AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* outIOProcID, AudioObjectID inDevice,
                                                          const dispatch::queue_t& inDispatchQueue,
                                                          AudioDeviceIOBlock inIOBlock) {
  if (outIOProcID == nullptr || !inIOBlock) return kAudio_ParamError;
  // Blocks run on the backend's input thread, never on a queue.
  if (inDispatchQueue) return kAudioHardwareUnsupportedOperationError;
  // The marker is shared between the wrapper and this call, because the handle exists only after
  // the backend returns and is stored into the marker then.
  auto marke = std::make_shared<ImBlock>();
  marke->geraet = inDevice;
  AudioDeviceIOBlock gewickelt = [marke, block = std::move(inIOBlock)](
                                     const AudioTimeStamp* inNow, const AudioBufferList* inInputData,
                                     const AudioTimeStamp* inInputTime, AudioBufferList* outOutputData,
                                     const AudioTimeStamp* inOutputTime) {
    const ImBlock* vorher = tImBlock;
    tImBlock = marke.get();
    block(inNow, inInputData, inInputTime, outOutputData, inOutputTime);
    tImBlock = vorher;
  };
  // The backend always gets a null queue, since a non-null one was refused above.
  const OSStatus status = backend_->AudioDeviceCreateIOProcIDWithBlock(outIOProcID, inDevice, nullptr,
                                                                       std::move(gewickelt));
  // Before any start: the block cannot run yet.
  if (status == 0) marke->proc.store(*outIOProcID);
  return status;
}

OSStatus PruefendeHAL::AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
  // Example: a block of procedure P on device D that calls AudioDeviceStart(D, P) gets 0 without
  // reaching the backend, because P already runs. AudioDeviceStart(D, Q) or AudioDeviceStart(E, P)
  // from that block gets kAudioHardwareIllegalOperationError.
  if (const ImBlock* innen = tImBlock) {
    // Its own procedure runs already; any other start waits on what the
    // block's caller may hold.
    const bool selbst = innen->geraet == inDevice && innen->proc.load() == inProcID;
    return selbst ? 0 : kAudioHardwareIllegalOperationError;
  }
  return backend_->AudioDeviceStart(inDevice, inProcID);
}

OSStatus PruefendeHAL::AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
  // A stop returns after the block's last call: not from inside a block.
  if (tImBlock != nullptr) return kAudioHardwareIllegalOperationError;
  return backend_->AudioDeviceStop(inDevice, inProcID);
}

OSStatus PruefendeHAL::AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
  // As with a stop, this is refused inside any block, the procedure's own included.
  if (tImBlock != nullptr) return kAudioHardwareIllegalOperationError;
  return backend_->AudioDeviceDestroyIOProcID(inDevice, inProcID);
}

// The host time unit is the backend's; conversion to nanoseconds is also left to it.
std::uint64_t PruefendeHAL::AudioGetCurrentHostTime() { return backend_->AudioGetCurrentHostTime(); }

std::uint64_t PruefendeHAL::AudioConvertHostTimeToNanos(std::uint64_t inHostTime) {
  return backend_->AudioConvertHostTimeToNanos(inHostTime);
}

}  // namespace zavren
