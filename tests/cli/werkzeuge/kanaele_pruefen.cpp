// Started with standard output closed: guards the standard descriptors as
// the tool does, opens a pipe, and reports on standard error whether the
// pipe stayed clear of 0..2 and whether a line on standard output went out.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "cli/standard_kanaele.h"
#include "output/ausgabe.h"

int main() {
  zavren::standardKanaeleSichern();
  int fds[2];
  if (::pipe(fds) != 0) return 100;
  bool geschrieben = zavren::Ausgabe::stdout(zavren::JSON::text("x"));
  std::string bericht = std::string("pipe ") + (fds[0] > 2 && fds[1] > 2 ? "frei" : "auf 0..2") +
                        ", stdout " + (geschrieben ? "geschrieben" : "fehlgeschlagen") + "\n";
  return zavren::schreibeAlles(2, bericht.data(), static_cast<std::int64_t>(bericht.size())) ? 0 : 101;
}
