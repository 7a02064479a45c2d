// The thread that waits for signals and readable descriptors on behalf of
// the signal and read sources. It only notices; what follows runs on the
// sources' queues.
//
// Signals are caught by a handler of our own (installed once per signal and
// never removed), which only marks the signal and wakes the thread through a
// pipe. So a signal that callers had set to ignore reaches its sources, and
// after a source is cancelled the signal stays caught and ends nothing. The
// thread unblocks the watched signals while it waits, so they arrive even
// when every other thread blocks them (a mask inherited from the host).
#pragma once

#include <cstdint>
#include <functional>

namespace zavren::dispatch::intern {

class EreignisWaechter {
 public:
  using Meldung = std::function<void()>;

  // Created with its thread on first use; never destroyed.
  static EreignisWaechter& instanz();

  // Calls `meldung` on the watcher thread after `nummer` arrived, once for
  // however many arrivals it found together; until abgemeldet.
  std::uint64_t signalBeobachten(int nummer, Meldung meldung);
  // Calls `meldung` on the watcher thread once, when `fd` is readable, at its
  // end, or in error (level-triggered: data still there counts at once when
  // watched again). The registration ends with that call.
  std::uint64_t lesbarBeobachten(int fd, Meldung meldung);
  // Ends a registration; a call already under way may still come.
  void abmelden(std::uint64_t kennung);

 private:
  EreignisWaechter();
  void wecken();
  [[noreturn]] void schleife();
  struct Zustand;
  Zustand* zustand_;
};

}  // namespace zavren::dispatch::intern
