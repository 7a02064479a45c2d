#include "cli/start_fehler.h"

#include <cstdlib>

#include "output/ausgabe.h"

namespace zavren {

void startFehlschlag(const CoreAudioFehler& fehler, int fd) {
  const std::string code = fehler.code.empty() ? std::string("core_audio") : fehler.code;
  // The host learns of the failure from the line and the exit code; whether
  // the line got out changes nothing here.
  (void)Ausgabe::zeile(Ausgabe::fehler(code, fehler.description()), fd);
  std::exit(2);
}

}  // namespace zavren
