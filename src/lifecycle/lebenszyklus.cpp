#include "lifecycle/lebenszyklus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <utility>
#include <vector>

#include "lifecycle/harter_abbruch.h"

namespace zavren::Lebenszyklus {

namespace {

// How long the clean-up may take before the process is ended without it.
constexpr auto kAbbauFrist = std::chrono::milliseconds(5000);

struct Zustand {
  std::function<void(std::int32_t)> aufraeumen;  // main queue only
  bool beendet = false;                          // main queue only
  std::vector<dispatch::source_t> quellen;       // main thread, start-up only
};

// Never destroyed: exit() runs inside the ending run, and the state must
// outlive the static destructors that follow.
Zustand& zustand() {
  static Zustand* const z = new Zustand;
  return *z;
}

// Main queue, each time standard input is readable or at its end.
void eingabeLesen() {
  char puffer[4096] = {};
  const ssize_t n = ::read(0, puffer, sizeof puffer);
  if (n > 0) return;  // read and discarded
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  ende(0);  // end of input, or an error that will not go away
}

// Main queue. Only the first request counts.
void endeLauf(std::int32_t code) {
  auto& z = zustand();
  if (z.beendet) return;
  z.beendet = true;
  // On the global queue, so that it fires while the clean-up blocks this one.
  dispatch::after(kAbbauFrist, dispatch::get_global_queue(), [code] { harterAbbruch(code); });
  if (z.aufraeumen) z.aufraeumen(code);
  std::exit(code);
}

}  // namespace

void installieren(std::function<void(std::int32_t)> aufraeumen) {
  auto& z = zustand();
  z.aufraeumen = std::move(aufraeumen);
  const auto haupt = dispatch::get_main_queue();
  for (int nummer : {SIGTERM, SIGINT, SIGHUP}) {
    // Ignored first, so that the default action no longer ends the process;
    // the source's own handler takes the signal over.
    std::signal(nummer, SIG_IGN);
    z.quellen.push_back(dispatch::source_signal(nummer, haupt, [] { ende(0); }));
  }
  struct stat status {};
  if (::fstat(0, &status) != 0) return;
  // Only a pipe or socket ends when the host goes away; a terminal, a file or
  // the null device says nothing about the host.
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
    z.quellen.push_back(dispatch::source_read(0, haupt, eingabeLesen));
}

void ende(std::int32_t code) {
  dispatch::async(dispatch::get_main_queue(), [code] { endeLauf(code); });
}

void festhalten(dispatch::source_t quelle) { zustand().quellen.push_back(std::move(quelle)); }

}  // namespace zavren::Lebenszyklus
