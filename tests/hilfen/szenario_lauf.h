// Running the real binary against a simulated audio system, as the
// process-level tests of each command do: the scenario is named by the
// environment variable the tool reads, or the variable is removed to show
// the machine without an audio system.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hilfen/prozess.h"

namespace zavren::test {

// Runs the binary with `argumente` on the scenario file `szenario` in
// `ordner` (a folder below the source tree, with its trailing slash), or with
// no simulation at all when `szenario` is absent.
Lauf szenarioLauf(std::vector<std::string> argumente, const std::string& ordner,
                  const std::optional<std::string>& szenario);

// Expects a run that refused its scenario file: status 2, nothing on standard
// error, and one error line of code "simulation" whose detail names `datei`.
void erwarteSzenarioAbgelehnt(const Lauf& lauf, const std::string& datei);

}  // namespace zavren::test
