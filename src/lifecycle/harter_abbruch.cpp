#include "lifecycle/harter_abbruch.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "lifecycle/dispatch.h"
#include "lifecycle/verlassen.h"
#include "output/ausgabe.h"

namespace zavren::Lebenszyklus {

namespace {

// How long the warning may take before the process ends without it.
constexpr auto kSchreibFrist = std::chrono::seconds(1);

}  // namespace

int harterAbbruchCode(std::int32_t code) { return (code & 0xFF) == 0 ? 1 : code; }

void harterAbbruch(std::int32_t code) {
  auto geschrieben = dispatch::semaphore_create(0);
  try {
    std::thread([geschrieben] {
      Ausgabe::stderr(Ausgabe::warnung("abbau_haengt", "Abbau dauerte über 5 s, harter Abbruch"));
      dispatch::semaphore_signal(geschrieben);
    }).detach();
    (void)dispatch::semaphore_wait(geschrieben, kSchreibFrist);
  } catch (const std::system_error&) {
    // No thread for the warning: end without it rather than risk hanging.
  }
  verlassen(harterAbbruchCode(code));
}

}  // namespace zavren::Lebenszyklus
