/*
 * Counts each call under the mutex and picks its fault from the first matching rule; any delay is
 * slept after the lock is released.
 */
#include "plattform/simulation/aufruf_protokoll.h"

#include <chrono>
#include <thread>

namespace zavren::simulation {

AufrufProtokoll::Folge AufrufProtokoll::beginnen(Aufruf aufruf) {
  Folge folge;
  std::int64_t verzoegerung = 0;
  {
    std::lock_guard sperre(mutex_);
    // Numbers start at 1: a third call gets 3, so anzahl 2 no longer matches it, while nummer 3
    // matches only it.
    const std::uint64_t nummer = ++zaehler_[static_cast<std::size_t>(aufruf)];
    for (const auto& f : fehler_) {
      if (f.aufruf != aufruf) continue;
      if (f.anzahl && nummer > *f.anzahl) continue;
      if (f.nummer && nummer != *f.nummer) continue;
      folge.status = f.status;
      folge.ohneID = f.ohneID;
      verzoegerung = f.verzoegerungMs;
      break;
    }
  }
  if (verzoegerung > 0) std::this_thread::sleep_for(std::chrono::milliseconds(verzoegerung));
  return folge;
}

std::uint64_t AufrufProtokoll::anzahl(Aufruf aufruf) const {
  std::lock_guard sperre(mutex_);
  return zaehler_[static_cast<std::size_t>(aufruf)];
}

}  // namespace zavren::simulation
