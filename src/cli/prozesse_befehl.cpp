#include "cli/prozesse_befehl.h"

#include <algorithm>
#include <unistd.h>

#include "cli/start_fehler.h"
#include "coreaudio/app_herkunft.h"
#include "coreaudio/audio_prozess.h"
#include "coreaudio/plattform.h"
#include "lifecycle/verlassen.h"
#include "output/ausgabe.h"

namespace zavren {

namespace {

JSON element(ProzessIdentitaet& identitaet, const AudioProzess& prozess) {
  auto herkunft = appHerkunft(identitaet, prozess.pid, prozess.bundle);
  return JSON::objekt({
      {"pid", JSON::zahl(prozess.pid)},
      {"bundle", JSON::textOderNull(prozess.bundle)},
      {"name", JSON::text(herkunft.name)},
      {"app_bundle", JSON::textOderNull(herkunft.appBundle)},
      {"eingabe", JSON::wahrheit(prozess.eingabeAktiv)},
      {"ausgabe", JSON::wahrheit(prozess.ausgabeAktiv)},
  });
}

}  // namespace

void prozesseAusfuehren() {
  // A backend that could not be set up (a broken scenario) is reported as
  // what it is, not as an empty system.
  const Plattform& p = plattform();
  if (const auto& fehler = p.fehler) startFehlschlag(fehler->code, fehler->description(), STDOUT_FILENO);

  auto schnappschuss = audioProzesse(*p.hal);
  if (!schnappschuss) startFehlschlag(schnappschuss.fehler().code, schnappschuss.fehler().description(), STDOUT_FILENO);

  auto& prozesse = schnappschuss->prozesse;
  // Stable: equal pids keep the audio system's order.
  std::stable_sort(prozesse.begin(), prozesse.end(),
                   [](const AudioProzess& a, const AudioProzess& b) { return a.pid < b.pid; });

  JSON::Liste elemente;
  elemente.reserve(prozesse.size());
  for (const auto& prozess : prozesse) elemente.push_back(element(*p.identitaet, prozess));

  JSON::Liste uebersprungen;
  uebersprungen.reserve(schnappschuss->uebersprungen.size());
  for (const auto& text : schnappschuss->uebersprungen) uebersprungen.push_back(JSON::text(text));

  (void)Ausgabe::stdout(JSON::objekt({
      {"art", JSON::text("prozesse")},
      {"prozesse", JSON::liste(std::move(elemente))},
      {"uebersprungen", JSON::liste(std::move(uebersprungen))},
  }));
  Lebenszyklus::verlassen(0);  // the backend's threads may still run
}

}  // namespace zavren
