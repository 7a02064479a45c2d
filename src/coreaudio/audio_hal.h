// The platform seam of the audio layer: exactly the operations the tool needs
// from an audio system, with the platform's names and status numbers, so that
// every error text comes out the same whichever backend answers. A backend is
// one folder below src/plattform/ that implements this interface (and the
// process-identity seam); only the composition root, src/plattform/
// plattform.cpp, names one, and nothing above the seam knows which one runs.
//
// What every backend answers alike (the checks that need no backend state
// are made once in front of it, coreaudio/pruefende_hal.h; the contract
// suite holds every backend to all of them):
// - 0 is success; failures are the platform's status numbers ('!obj', '!hog',
//   'stop', -50, ...), never exceptions;
// - a missing pointer the call writes to or reads from (an address, a size,
//   a destination, a qualifier whose size is given, an id's destination) and
//   a listener without a queue or a block answer -50 (kAudio_ParamError)
//   and write nothing; so does a tap description whose UUID is no UUID
//   (8-4-4-4-12 hexadecimal digits); a second tap with a UUID that is taken
//   (compared without case) answers 'nope';
// - a text property is written as a CFStringRef the caller owns; null means
//   absent;
// - input procedures run only on the aggregate devices made through this
//   seam: creating one with a queue, or on any other device that exists (an
//   output device), answers 'unop' (kAudioHardwareUnsupportedOperationError);
//   on a device that does not exist '!dev'. A procedure belongs to the
//   device it was made on: starting, stopping or destroying it with another
//   device answers 'nope' (with one that does not exist, '!dev');
// - host time is one monotonic clock, the same in the callbacks' time stamps.
// Without an audio system (`keins`) every call that passes the checks in
// front answers 'stop' (kAudioHardwareNotRunningError); the host clock runs.
//
// Threads. Every operation may be called from any thread but an input
// procedure's (below), also from several at once and from inside a listener
// block: a backend serialises what needs it, and never runs a listener block
// while it holds a lock of its own.
//
// - Listener blocks run on the dispatch queue given at registration, never
//   inside a call of this seam. A change
//   queues one call per matching registration; a call already queued may
//   still run after the removal returned, so a block holds its owner weakly.
// - An input procedure's block runs on a thread of the backend: one it
//   starts for that procedure, or the one where the procedure's input
//   arrives (which may hold the backend's lock on that input meanwhile),
//   from AudioDeviceStart until AudioDeviceStop (or the procedure's or its
//   device's destruction) returns; no call of the block starts after that,
//   and calls never overlap, whichever thread makes them. Whether the system
//   schedules that thread ahead of others is the backend's affair and not
//   part of this contract: nothing here promises real-time deadlines. The
//   block may read its input, write memory it owns and read the host clock
//   (AudioGetCurrentHostTime and AudioConvertHostTimeToNanos never block).
//   It must not take a lock, allocate, log, wait or make any other call of
//   this seam: the next buffer comes only after it returned, so a slow block
//   holds up all later input.
// - From inside a block, AudioDeviceStart of its own procedure answers 0 (it
//   runs); every other AudioDeviceStart, AudioDeviceStop,
//   AudioDeviceDestroyIOProcID and AudioHardwareDestroyAggregateDevice
//   answers 'nope' (kAudioHardwareIllegalOperationError) at once and changes
//   nothing: each would have to wait for a block, this one or one whose
//   stop waits for it.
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

  // Property reads. Any thread.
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

  // Any thread. The block runs on `inDispatchQueue` (which must be given)
  // each time the property changes; removal takes the same address, queue
  // and block (compared by identity).
  virtual OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID inObjectID,
                                                       const AudioObjectPropertyAddress* inAddress,
                                                       const dispatch::queue_t& inDispatchQueue,
                                                       const AudioObjectPropertyListenerBlock& inListener) = 0;
  virtual OSStatus AudioObjectRemovePropertyListenerBlock(AudioObjectID inObjectID,
                                                          const AudioObjectPropertyAddress* inAddress,
                                                          const dispatch::queue_t& inDispatchQueue,
                                                          const AudioObjectPropertyListenerBlock& inListener) = 0;

  // Taps and aggregate devices: any thread. The answer comes once the
  // object is listed (or refused); its list's listeners are told on their
  // queues.
  virtual OSStatus AudioHardwareCreateProcessTap(const CATapDescription& inDescription,
                                                 AudioObjectID* outTapID) = 0;
  virtual OSStatus AudioHardwareDestroyProcessTap(AudioObjectID inTapID) = 0;

  virtual OSStatus AudioHardwareCreateAggregateDevice(const AudioAggregateDeviceDescription& inDescription,
                                                      AudioObjectID* outDeviceID) = 0;
  virtual OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID inDeviceID) = 0;

  // Input procedures: any thread but a block's (see the top).
  // `inDispatchQueue` must be null: the block runs directly on the
  // backend's input thread. AudioDeviceStop returns once the last call of
  // the block has returned.
  virtual OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* outIOProcID,
                                                      AudioObjectID inDevice,
                                                      const dispatch::queue_t& inDispatchQueue,
                                                      AudioDeviceIOBlock inIOBlock) = 0;
  virtual OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) = 0;
  virtual OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) = 0;
  virtual OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) = 0;

  // Any thread, the input thread included: never blocks.
  virtual std::uint64_t AudioGetCurrentHostTime() = 0;
  virtual std::uint64_t AudioConvertHostTimeToNanos(std::uint64_t inHostTime) = 0;
};

}  // namespace zavren
