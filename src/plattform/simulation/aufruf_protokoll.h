// The calls of the simulated system that a scenario can make fail or hang
// (`aufruffehler`): each call is counted, and the first entry that matches
// the call's number decides what follows (a status, success without an id,
// a delay). Thread-safe; the delay is slept without any lock, so a hanging
// call blocks its caller and never the system.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "plattform/simulation/szenario.h"

namespace zavren::simulation {

class AufrufProtokoll {
 public:
  // What a call meets: a status to fail with, or success without an id.
  struct Folge {
    std::optional<OSStatus> status;
    bool ohneID = false;
  };

  explicit AufrufProtokoll(std::vector<Aufruffehler> fehler) : fehler_(std::move(fehler)) {}

  // Counts the call, then applies its fault (sleeping its delay first).
  Folge beginnen(Aufruf aufruf);

  // Calls counted so far (failed ones included).
  std::uint64_t anzahl(Aufruf aufruf) const;

 private:
  const std::vector<Aufruffehler> fehler_;
  mutable std::mutex mutex_;
  std::array<std::uint64_t, kAufrufAnzahl> zaehler_{};
};

}  // namespace zavren::simulation
