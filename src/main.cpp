// Process entry: prepare the process, read the command line, run exactly
// one command. Every path ends the process; none returns here.
#include <csignal>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "capture/capture_befehl.h"
#include "cli/befehl_leser.h"
#include "cli/benutzung.h"
#include "cli/gelesener_befehl.h"
#include "cli/haupt_bundle.h"
#include "cli/standard_kanaele.h"
#include "cli/prozesse_befehl.h"
#include "lifecycle/verlassen.h"
#include "output/ausgabe.h"
#include "permission/berechtigung_befehl.h"
#include "watch/watch_befehl.h"

namespace {

[[noreturn]] void versionAusgeben() {
  (void)zavren::Ausgabe::stdout(zavren::JSON::objekt({
      {"art", zavren::JSON::text("version")},
      {"version", zavren::JSON::text(zavren::zavrenAudioVersion())},
  }));
  zavren::Lebenszyklus::verlassen(0);  // also when the line could not be written
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zavren;

  // A reader that went away must show up as a failed write, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  // A closed standard descriptor must not be handed out to the next open().
  standardKanaeleSichern();

  std::vector<std::string> argumente;
  for (int i = 1; i < argc; ++i) argumente.emplace_back(argv[i]);
  auto gelesen = befehlLesen(argumente);
  if (!gelesen) abbrechenMitArgumentFehler(gelesen.fehler().meldung);

  const Befehl& befehl = befehlFesthalten(std::move(gelesen).wert());
  std::visit(
      [](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, VersionBefehl>) versionAusgeben();
        else if constexpr (std::is_same_v<B, BerechtigungBefehl>) berechtigungAusfuehren(b.anfragen);
        else if constexpr (std::is_same_v<B, ProzesseBefehl>) prozesseAusfuehren();
        else if constexpr (std::is_same_v<B, WatchBefehl>)
          watchAusfuehren(b.intervallMs, b.ignoriertePIDs, b.ignoriertePraefixe);
        else {
          static_assert(std::is_same_v<B, CaptureBefehl>, "jeder Befehl braucht seinen Lauf");
          captureAusfuehren(b.rate, b.ignoriertePIDs, b.ignoriertePraefixe);
        }
      },
      befehl);
  // Every runner ends the process itself.
  std::abort();
}
