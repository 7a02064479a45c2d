#include "cli/start_fehler.h"

#include "lifecycle/verlassen.h"
#include "output/ausgabe.h"

namespace zavren {

void startFehlschlag(const std::string& code, const std::string& detail, int fd) {
  // The host learns of the failure from the line and the exit code; whether
  // the line got out changes nothing here.
  (void)Ausgabe::zeile(Ausgabe::fehler(code.empty() ? std::string("core_audio") : code, detail), fd);
  // Queue and backend threads may run already (capture builds its session
  // first), so no static may be destroyed on the way out.
  Lebenszyklus::verlassen(2);
}

}  // namespace zavren
