// Reading the process arguments into a Befehl. The first failing argument
// ends the reading with an ArgumentFehler; there is no partial result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/argument_fehler.h"
#include "cli/befehl.h"

namespace zavren {

// A closed range of accepted values, both bounds included.
struct Bereich {
  std::int64_t von;
  std::int64_t bis;
};

// `argumente` are the process arguments without the program name.
ArgumentErgebnis<Befehl> befehlLesen(const std::vector<std::string>& argumente);

// `text` as the decimal value of `option`: an optional sign, one or more
// ASCII digits and nothing else, within `bereich`.
ArgumentErgebnis<std::int64_t> zahl(std::string_view text, std::string_view option, Bereich bereich);

}  // namespace zavren
