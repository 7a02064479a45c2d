// Which of a scenario's read faults (`lesefehler`) a property read meets:
// the first entry whose target, property, kind of query and time window
// match, once the reads it lets pass (`auslassen`) are used up and while
// its count (`anzahl`) lasts. Every matching read counts, also those that
// pass. Not synchronised: the simulated system asks under its state lock.
#pragma once

#include <cstdint>
#include <vector>

#include "plattform/simulation/szenario.h"

namespace zavren::simulation {

class LesefehlerAuswahl {
 public:
  explicit LesefehlerAuswahl(std::vector<Lesefehler> fehler)
      : fehler_(std::move(fehler)), treffer_(fehler_.size(), 0) {}

  // The read being answered: its object, whether that is a tap made
  // through the seam or an aggregate device (the targets "tap" and
  // "aggregat"), the property, whether it asks for the size, and the
  // scenario time in ms.
  struct Lesen {
    AudioObjectID objekt;
    bool eigenerTap;
    bool aggregat;
    AudioObjectPropertySelector selektor;
    bool groessenAbfrage;
    std::int64_t jetztMs;
  };

  // The fault the read meets, or null.
  const Lesefehler* fuer(const Lesen& lesen);

  bool leer() const { return fehler_.empty(); }

 private:
  const std::vector<Lesefehler> fehler_;
  std::vector<std::uint64_t> treffer_;
};

}  // namespace zavren::simulation
