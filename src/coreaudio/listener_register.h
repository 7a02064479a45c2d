// The property listeners a backend holds, with the seam's rules for them:
// - a registration names an object, an address, a queue and a block (all
//   there: the front of the seam has checked them, pruefende_hal.h);
// - removal takes the same object, address (selector, scope and element),
//   queue and block, queue and block compared by identity, as the platform
//   compares blocks; a registration made twice is removed one at a time;
// - a change of a property reaches every registration on that object whose
//   address names the property's selector, whatever its scope and element,
//   and runs its block on its queue with the registered address.
//
// Not synchronised: the backend guards it with its own state lock. Changes
// are gathered under that lock with `melden` and handed to `zustellen`
// after the lock is let go, so that no block ever runs under it.
#pragma once

#include <cstddef>
#include <vector>

#include "coreaudio/audio_hal.h"

namespace zavren {

class ListenerRegister {
 public:
  // One block to run: what `melden` gathers and `zustellen` queues.
  struct Zustellung {
    dispatch::queue_t queue;
    AudioObjectPropertyListenerBlock block;
    AudioObjectPropertyAddress adresse;
  };

  void hinzufuegen(AudioObjectID objekt, const AudioObjectPropertyAddress& adresse, dispatch::queue_t queue,
                   AudioObjectPropertyListenerBlock block);
  // 0, or kAudio_ParamError when no such registration exists.
  OSStatus entfernen(AudioObjectID objekt, const AudioObjectPropertyAddress& adresse, const dispatch::queue_t& queue,
                     const AudioObjectPropertyListenerBlock& block);

  // Appends one delivery for every registration the change of `selektor`
  // on `objekt` reaches, in the order of registration.
  void melden(AudioObjectID objekt, AudioObjectPropertySelector selektor, std::vector<Zustellung>& aus) const;

  std::size_t anzahl() const { return eintraege_.size(); }

  // Queues each block on its queue with one address, the registered one.
  static void zustellen(const std::vector<Zustellung>& zustellungen);

 private:
  struct Eintrag {
    AudioObjectID objekt;
    AudioObjectPropertyAddress adresse;
    dispatch::queue_t queue;
    AudioObjectPropertyListenerBlock block;
  };

  std::vector<Eintrag> eintraege_;
};

}  // namespace zavren
