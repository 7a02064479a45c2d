#include "permission/berechtigung_befehl.h"

#include <unistd.h>

#include "cli/start_fehler.h"
#include "coreaudio/plattform.h"
#include "lifecycle/verlassen.h"
#include "output/ausgabe.h"
#include "permission/systemton_berechtigung.h"

namespace zavren {

void berechtigungAusfuehren(bool anfragen) {
  // A backend that could not be set up (a broken scenario) is reported, not
  // answered as "unbekannt".
  if (const auto& fehler = plattform().fehler) startFehlschlag(fehler->code, fehler->description(), STDOUT_FILENO);

  auto berechtigung = anfragen ? systemtonBerechtigungAnfragen() : systemtonBerechtigung();
  (void)Ausgabe::stdout(JSON::objekt({
      {"art", JSON::text("berechtigung")},
      {"systemton", JSON::text(wort(berechtigung))},
  }));
  Lebenszyklus::verlassen(0);  // the backend's threads may still run
}

}  // namespace zavren
