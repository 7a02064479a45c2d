#include "cli/gelesener_befehl.h"

#include <atomic>

namespace zavren {

namespace {
std::atomic<const Befehl*> gespeichert{nullptr};
}  // namespace

const Befehl& befehlFesthalten(Befehl befehl) {
  // Deliberately leaked: static destructors at exit must not pull the lists
  // away from threads that still read them.
  const Befehl* neu = new Befehl(std::move(befehl));
  gespeichert.store(neu, std::memory_order_release);
  return *neu;
}

const Befehl* gelesenerBefehl() { return gespeichert.load(std::memory_order_acquire); }

}  // namespace zavren
