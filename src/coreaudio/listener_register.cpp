/*
 * Keeps property listener registrations in a vector, in the order they were added. `entfernen`
 * drops the first entry that matches on object, selector, scope, element and the identities of
 * queue and block. `melden` gathers deliveries for entries that match on object and selector
 * alone. `zustellen` posts each gathered block asynchronously on its queue.
 */
#include "coreaudio/listener_register.h"

#include <algorithm>
#include <utility>

namespace zavren {

void ListenerRegister::hinzufuegen(AudioObjectID objekt, const AudioObjectPropertyAddress& adresse,
                                   dispatch::queue_t queue, AudioObjectPropertyListenerBlock block) {
  eintraege_.push_back({objekt, adresse, std::move(queue), std::move(block)});
}

OSStatus ListenerRegister::entfernen(AudioObjectID objekt, const AudioObjectPropertyAddress& adresse,
                                     const dispatch::queue_t& queue, const AudioObjectPropertyListenerBlock& block) {
  auto it = std::find_if(eintraege_.begin(), eintraege_.end(), [&](const Eintrag& e) {
    return e.objekt == objekt && e.adresse.mSelector == adresse.mSelector && e.adresse.mScope == adresse.mScope &&
           e.adresse.mElement == adresse.mElement && e.queue.get() == queue.get() && e.block.get() == block.get();
  });
  // No match, including a duplicate that was already removed, answers kAudio_ParamError; because
  // only the first match goes, a registration made twice needs two removals.
  if (it == eintraege_.end()) return kAudio_ParamError;
  eintraege_.erase(it);
  return 0;
}

void ListenerRegister::melden(AudioObjectID objekt, AudioObjectPropertySelector selektor,
                              std::vector<Zustellung>& aus) const {
  for (const auto& e : eintraege_)
    if (e.objekt == objekt && e.adresse.mSelector == selektor) aus.push_back({e.queue, e.block, e.adresse});
}

void ListenerRegister::zustellen(const std::vector<Zustellung>& zustellungen) {
  // Each block is called with a count of 1 and a pointer to the address copy held in the queued
  // closure.
  for (const auto& z : zustellungen)
    dispatch::async(z.queue, [block = z.block, adresse = z.adresse] { (*block)(1, &adresse); });
}

}  // namespace zavren
