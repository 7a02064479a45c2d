// A stand-in for the long-running commands, for process tests of the
// lifecycle: installs the controller with a clean-up that reports itself and
// can be made slow, and lets a worker request the ending.
//
//   --aufraeumen-haengt         the clean-up waits for SIGUSR2 (forever without)
//   --hauptqueue-haengt         once "bereit" is out, the main queue waits for
//                               SIGUSR2 (forever without)
//   --fehlerausgabe-verstopfen  standard error becomes a pipe nobody reads, and
//                               the clean-up writes lines until a write blocks
//   --abbruch-code C            a worker requests ende(C) on SIGUSR1, or ...
//   --abbruch-nach-ms M         ... M ms after the main loop started
//   --abbruch-signal S          the worker sends itself S right after its request
//   --nicht-installieren        the controller is not installed
//
// Standard output: "bereit" once the main loop runs (blocks submitted before
// it ran in order, signals are caught), "aufraeumen <code>" when the
// clean-up starts, "statisches Objekt zerstoert" should a static destructor
// ever run. A serial queue keeps a fast timer going all the time, so that
// the process always ends while queue threads work, and that timer uses a
// static object with a destructor: the process must end without destroying
// it under the running thread.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lifecycle/dispatch.h"
#include "lifecycle/lebenszyklus.h"
#include "output/ausgabe.h"

using namespace zavren;

namespace {

struct Optionen {
  bool aufraeumenHaengt = false;
  bool hauptqueueHaengt = false;
  bool fehlerausgabeVerstopfen = false;
  std::optional<std::int32_t> abbruchCode;
  std::optional<long> abbruchNachMs;
  std::optional<int> abbruchSignal;
  bool installieren = true;
};

void zeile(const std::string& text) {
  const std::string z = text + "\n";
  (void)!::write(1, z.data(), z.size());
}

[[noreturn]] void falscherAufruf(const std::string& argument) {
  zeile("unbekanntes argument " + argument);
  std::_Exit(64);
}

Optionen lesen(int argc, char** argv) {
  Optionen o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto wert = [&]() -> long {
      if (i + 1 >= argc) falscherAufruf(a);
      return std::stol(argv[++i]);
    };
    if (a == "--aufraeumen-haengt") o.aufraeumenHaengt = true;
    else if (a == "--hauptqueue-haengt") o.hauptqueueHaengt = true;
    else if (a == "--fehlerausgabe-verstopfen") o.fehlerausgabeVerstopfen = true;
    else if (a == "--abbruch-code") o.abbruchCode = static_cast<std::int32_t>(wert());
    else if (a == "--abbruch-nach-ms") o.abbruchNachMs = wert();
    else if (a == "--abbruch-signal") o.abbruchSignal = static_cast<int>(wert());
    else if (a == "--nicht-installieren") o.installieren = false;
    else falscherAufruf(a);
  }
  return o;
}

// Replaces standard error by a pipe whose read end stays open but unread.
void fehlerausgabeVerstopfen() {
  int rohr[2];
  if (::pipe(rohr) != 0) std::_Exit(70);
  ::dup2(rohr[1], 2);
  ::close(rohr[1]);
}

// Writes to standard error until a write blocks for good, with the output
// lock held: a clean-up stuck on a host that stopped reading.
[[noreturn]] void inVerstopfteFehlerausgabeSchreiben() {
  const auto lang = Ausgabe::warnung("fuellung", std::string(16384, 'x'));
  for (;;) Ausgabe::stderr(lang);
}

// Used by a queue thread until the very end; its destructor tells when the
// process ended the way that would pull it from under that thread.
struct Benutzt {
  std::atomic<std::uint64_t> takte{0};
  ~Benutzt() { zeile("statisches Objekt zerstoert"); }
};

void abbrechen(const Optionen& o) {
  Lebenszyklus::ende(*o.abbruchCode);
  if (o.abbruchSignal) ::kill(::getpid(), *o.abbruchSignal);
}

}  // namespace

int main(int argc, char** argv) {
  static const Optionen o = lesen(argc, argv);
  static const dispatch::semaphore_t* const freigabe = new dispatch::semaphore_t(dispatch::semaphore_create(0));
  if (o.fehlerausgabeVerstopfen) fehlerausgabeVerstopfen();

  if (o.installieren) {
    Lebenszyklus::installieren([](std::int32_t code) {
      zeile("aufraeumen " + std::to_string(code));
      if (o.fehlerausgabeVerstopfen) inVerstopfteFehlerausgabeSchreiben();
      if (o.aufraeumenHaengt) (void)dispatch::semaphore_wait(*freigabe, dispatch::time_delta::max());
    });
  }

  const auto anstoss = dispatch::queue_create("probe.anstoss");
  Lebenszyklus::festhalten(dispatch::source_signal(SIGUSR2, anstoss, [] { dispatch::semaphore_signal(*freigabe); }));
  if (o.abbruchCode)
    Lebenszyklus::festhalten(dispatch::source_signal(SIGUSR1, anstoss, [] { abbrechen(o); }));

  // Work that goes on while the process ends.
  static Benutzt benutzt;
  const auto last = dispatch::queue_create("probe.last");
  Lebenszyklus::festhalten(dispatch::source_timer(last, std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                                                  std::chrono::milliseconds(0), [anstoss] {
                                                    ++benutzt.takte;
                                                    dispatch::sync(anstoss, [] { ++benutzt.takte; });
                                                  }));

  // Blocks submitted before the main loop runs must all run when it starts,
  // in order.
  static std::vector<int> reihenfolge;
  for (int i = 0; i < 100; ++i) dispatch::async(dispatch::get_main_queue(), [i] { reihenfolge.push_back(i); });
  dispatch::async(dispatch::get_main_queue(), [] {
    for (int i = 0; i < 100; ++i)
      if (reihenfolge.size() != 100 || reihenfolge[static_cast<std::size_t>(i)] != i) {
        zeile("reihenfolge falsch");
        std::_Exit(70);
      }
    zeile("bereit");
    if (o.abbruchCode && o.abbruchNachMs) {
      std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(*o.abbruchNachMs));
        abbrechen(o);
      }).detach();
    }
    if (o.hauptqueueHaengt) (void)dispatch::semaphore_wait(*freigabe, dispatch::time_delta::max());
  });
  dispatch::main();
}
