// Runner of `watch`: build the watcher, hand its clean-up to the lifecycle,
// take the first poll, then give the main thread to the main loop. From
// there on the process ends only through Lebenszyklus::ende.
#include "watch/watch_befehl.h"

#include <memory>

#include "cli/start_fehler.h"
#include "coreaudio/plattform.h"
#include "lifecycle/dispatch.h"
#include "lifecycle/lebenszyklus.h"
#include "watch/mikrofon_erkennung.h"

namespace zavren {

void watchAusfuehren(std::int64_t intervallMs, const std::vector<pid_t>& ignoriertePIDs,
                     const std::vector<std::string>& ignoriertePraefixe) {
  // An audio system that could not be set up fails the start before the
  // first platform call (the watcher asks for its own path when built).
  // The runner chooses the platform; the watcher is handed its seams.
  const Plattform& p = plattform();
  if (const auto& fehler = p.fehler) startFehlschlag(fehler->code, fehler->description(), 1);

  auto erkennung = std::make_shared<MikrofonErkennung>(
      *p.hal, *p.identitaet, intervallMs, ignoriertePIDs, ignoriertePraefixe, [](std::int32_t code) { Lebenszyklus::ende(code); });

  // The clean-up keeps the watcher alive for the rest of the process.
  Lebenszyklus::installieren([erkennung](std::int32_t) { erkennung->stoppen(); });

  if (auto gestartet = erkennung->starten(); !gestartet) startFehlschlag(gestartet.fehler().code, gestartet.fehler().description(), 1);

  dispatch::main();
}

}  // namespace zavren
