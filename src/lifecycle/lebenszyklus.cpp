#include "lifecycle/lebenszyklus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <utility>
#include <vector>

#include "lifecycle/harter_abbruch.h"
#include "lifecycle/verlassen.h"

namespace zavren::Lebenszyklus {

namespace {

// How long the ending may take, from the first request, before the process
// is ended without it.
constexpr auto kAbbauFrist = std::chrono::milliseconds(5000);

struct Zustand {
  // Set on the main thread before the main loop, read by the ending run on
  // the main queue (the same thread).
  std::function<void(std::int32_t)> aufraeumen;
  // Set by the first request, from whatever thread it comes.
  std::atomic<bool> angefordert{false};
  // Where the signal and standard-input handlers run: not the main queue,
  // which may be stuck when the host asks the process to end.
  dispatch::queue_t queue;
  std::vector<dispatch::source_t> quellen;  // main thread, start-up only
};

// Never destroyed: the process ends while queue threads still use it.
Zustand& zustand() {
  static Zustand* const z = new Zustand;
  return *z;
}

// On the lifecycle's queue, each time standard input is readable or at its
// end.
void eingabeLesen() {
  char puffer[4096] = {};
  const ssize_t n = ::read(0, puffer, sizeof puffer);
  if (n > 0) return;  // read and discarded
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  ende(0);  // end of input, or an error that will not go away
}

// Main queue; submitted once, by the first request.
void endeLauf(std::int32_t code) {
  auto& z = zustand();
  if (z.aufraeumen) z.aufraeumen(code);
  verlassen(code);
}

}  // namespace

void installieren(std::function<void(std::int32_t)> aufraeumen) {
  auto& z = zustand();
  z.aufraeumen = std::move(aufraeumen);
  if (!z.queue) z.queue = dispatch::queue_create("zavren-audio.lebenszyklus");
  // The hard-exit timer's queue, with its threads, exists before the first
  // request needs it.
  (void)dispatch::get_global_queue();
  // The sources catch their signals themselves, whatever the disposition or
  // the mask the process inherited; until this point a signal has its
  // default action.
  for (int nummer : {SIGTERM, SIGINT, SIGHUP})
    z.quellen.push_back(dispatch::source_signal(nummer, z.queue, [] { ende(0); }));
  struct stat status {};
  if (::fstat(0, &status) != 0) return;
  // Only a pipe or socket ends when the host goes away; a terminal, a file or
  // the null device says nothing about the host.
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
    z.quellen.push_back(dispatch::source_read(0, z.queue, eingabeLesen));
}

void ende(std::int32_t code) {
  auto& z = zustand();
  if (z.angefordert.exchange(true)) return;
  // Armed here rather than in the ending run: that run waits for the main
  // queue, and the limit must hold even when the main queue never gets to
  // it. The global queue does not depend on the main queue.
  dispatch::after(kAbbauFrist, dispatch::get_global_queue(), [code] { harterAbbruch(code); });
  dispatch::async(dispatch::get_main_queue(), [code] { endeLauf(code); });
}

void festhalten(dispatch::source_t quelle) { zustand().quellen.push_back(std::move(quelle)); }

}  // namespace zavren::Lebenszyklus
