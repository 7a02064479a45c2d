// The scenario reader against arbitrary bytes: whatever the file holds, the
// reader answers with a scenario or with one error of code "simulation"
// that names the scenario, and it neither crashes, hangs nor grows without
// bound. The scenario's directory does not exist, so a WAV file named in it
// by a relative path is never read (its absence is one more error path).
#include <cstdint>
#include <string>

#include "plattform/simulation/szenario_leser.h"
#include "pruefe.h"

namespace {

constexpr const char* kName = "/zavren-fuzz-nicht-da/szenario.json";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string text(reinterpret_cast<const char*>(daten), groesse);
  const auto ergebnis = zavren::simulation::szenarioAusJSON(text, kName);
  if (ergebnis.ok()) {
    PRUEFE(ergebnis->name == kName);
    return 0;
  }
  const zavren::CoreAudioFehler& fehler = ergebnis.fehler();
  PRUEFE(fehler.code == "simulation");
  PRUEFE(fehler.ort == std::string("Szenario ") + kName);
  PRUEFE(!fehler.status.has_value());
  PRUEFE(fehler.hinweis.has_value() && !fehler.hinweis->empty());
  return 0;
}
