// Runner of `capture`: builds the capture session, hands its clean-up to the
// lifecycle controller, starts it with the SIGUSR1 rebuild in place and
// gives the main thread to the main loop for good. Standard output carries
// only PCM, so every start failure goes to standard error. SIGUSR1 is
// ignored from the start and becomes a rebuild once the session runs.
#include "capture/capture_befehl.h"

#include <csignal>
#include <exception>
#include <memory>

#include "capture/systemton_aufnahme.h"
#include "cli/start_fehler.h"
#include "coreaudio/plattform.h"
#include "lifecycle/dispatch.h"
#include "lifecycle/lebenszyklus.h"
#include "output/ausgabe.h"
#include "permission/systemton_berechtigung.h"

namespace zavren {

namespace {

constexpr int kFehlerKanal = 2;

CoreAudioFehler alsCoreAudioFehler(const std::exception& e) {
  return CoreAudioFehler("capture", std::nullopt, "core_audio", e.what());
}

[[noreturn]] void scheitern(const CoreAudioFehler& fehler) {
  startFehlschlag(fehler.code, fehler.description(), kFehlerKanal);
}

}  // namespace

void captureAusfuehren(std::int64_t rate, const std::vector<pid_t>& ignoriertePIDs,
                       const std::vector<std::string>& ignoriertePraefixe) {
  // From here on SIGUSR1 never ends the process: a host that asks for a
  // rebuild too early must not end the capture it wants rebuilt. Until the
  // session runs the signal does nothing; the first build reads the current
  // state anyway.
  std::signal(SIGUSR1, SIG_IGN);

  // The runner chooses the platform; everything below is handed its seams.
  const Plattform& p = plattform();
  if (const auto& fehler = p.fehler) scheitern(*fehler);

  // Refused consent does not stop capture: the tap then records silence,
  // which the host should learn before the first frame.
  const SystemtonBerechtigung berechtigung = systemtonBerechtigung();
  if (berechtigung == SystemtonBerechtigung::verweigert)
    Ausgabe::stderr(Ausgabe::warnung("keine_berechtigung",
                                     "Systemaudio-Aufnahme ist für die startende App verweigert; "
                                     "der Tap liefert nur Stille"));

  std::shared_ptr<SystemtonAufnahme> aufnahme;
  try {
    auto erzeugt = SystemtonAufnahme::erzeugen(*p.hal, *p.identitaet, rate, ignoriertePIDs, ignoriertePraefixe, berechtigung,
                                               [](std::int32_t code) { Lebenszyklus::ende(code); });
    if (!erzeugt) scheitern(erzeugt.fehler());
    aufnahme = std::move(erzeugt.wert());
  } catch (const std::exception& e) {
    scheitern(alsCoreAudioFehler(e));
  }

  // The clean-up keeps the session alive for the rest of the process.
  Lebenszyklus::installieren([aufnahme](std::int32_t) { aufnahme->beenden(); });

  // Only a running capture turns SIGUSR1 into a rebuild, and it must do so
  // before the host can read "bereit": a host that asks for a rebuild right
  // after it must get one. So the source comes once the first session runs
  // and before the pump may announce it. Ignoring the signal once more first
  // drops one that came during the start and waits, blocked by a mask the
  // process inherited, to be delivered.
  std::weak_ptr<SystemtonAufnahme> schwach = aufnahme;
  dispatch::source_t quelle;
  const auto signalQuelleAnlegen = [&quelle, schwach] {
    std::signal(SIGUSR1, SIG_IGN);
    quelle = dispatch::source_signal(SIGUSR1, dispatch::get_main_queue(), [schwach] {
      if (auto a = schwach.lock()) a->neuAufbauen();
    });
  };
  try {
    if (auto gestartet = aufnahme->starten(signalQuelleAnlegen); !gestartet) scheitern(gestartet.fehler());
  } catch (const std::exception& e) {
    scheitern(alsCoreAudioFehler(e));
  }
  Lebenszyklus::festhalten(quelle);

  dispatch::main();
}

}  // namespace zavren
