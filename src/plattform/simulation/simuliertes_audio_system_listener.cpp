// Property listeners, held in the seam's listener register; a listener may
// be added on any object that exists.
#include "plattform/simulation/simuliertes_audio_system.h"

namespace zavren::simulation {

// A status scripted for this call returns before any state is touched. Inside mitZustand, an id
// that artVon cannot place is refused. A destroyed object that is still listed accepts listeners.
OSStatus SimuliertesAudioSystem::AudioObjectAddPropertyListenerBlock(AudioObjectID inObjectID,
                                                                     const AudioObjectPropertyAddress* inAddress,
                                                                     const dispatch::queue_t& inDispatchQueue,
                                                                     const AudioObjectPropertyListenerBlock& inListener) {
  const auto folge = aufrufe_.beginnen(Aufruf::AudioObjectAddPropertyListenerBlock);
  if (folge.status) return *folge.status;
  return mitZustand([&](std::int64_t, std::vector<Zustellung>&) -> OSStatus {
    if (artVon(inObjectID) == Art::keins) return kAudioHardwareBadObjectError;
    listener_.hinzufuegen(inObjectID, *inAddress, inDispatchQueue, inListener);
    return 0;
  });
}

OSStatus SimuliertesAudioSystem::AudioObjectRemovePropertyListenerBlock(
    AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress, const dispatch::queue_t& inDispatchQueue,
    const AudioObjectPropertyListenerBlock& inListener) {
  const auto folge = aufrufe_.beginnen(Aufruf::AudioObjectRemovePropertyListenerBlock);
  if (folge.status) return *folge.status;
  // Removal takes the mutex directly instead of going through mitZustand, and does no object
  // check. A listener can therefore be removed from an object that has already gone, and the
  // register's own status is returned.
  std::lock_guard sperre(mutex_);
  return listener_.entfernen(inObjectID, *inAddress, inDispatchQueue, inListener);
}

}  // namespace zavren::simulation
