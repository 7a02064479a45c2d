// Asks the server for its default sink on a fresh connection of its own,
// one question at a time.
//
// pipewire-pulse keeps a view of the default sink per connection, and now
// and then the views of the connections already open stay behind: the
// session manager has set the new default (its metadata names it, the
// streams follow it, a new connection names it), yet neither this backend's
// connection nor a `pactl subscribe` beside it got the server's change
// event, and the backend's connection still named the old sink long after
// (how often, docs/linux.md, "What differs between the servers"; the new
// default sink's own change event came each time). Only a new
// connection answers for sure, so the backend asks one whenever the default
// may have changed.
//
// `anstossen` asks; asked while a question is open, it asks once more when
// that one is done, so the last answer is never older than the last reason
// to ask. Every answer is handed to `antwort`, in order. A question that
// fails, or has not been answered after a second, is given up (on the next
// `takt`) and asked anew, up to three times in a row; so is one for which
// no connection could be made.
//
// All members run on the main loop's thread or with its lock held. A
// question's connection is closed on the tick after its answer, never from
// inside one of its own callbacks.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <string>

#include "plattform/pulse/pulse_verbindung.h"

namespace zavren::pulse {

class PulseStandardNachfrage {
 public:
  using Antwort = std::function<void(const std::string& standardSink)>;

  PulseStandardNachfrage(PulseVerbindung& verbindung, Antwort antwort);
  ~PulseStandardNachfrage();  // closes an open question's connection; no answer follows
  PulseStandardNachfrage(const PulseStandardNachfrage&) = delete;
  PulseStandardNachfrage& operator=(const PulseStandardNachfrage&) = delete;

  void anstossen();
  void takt();
  // No question open: the tick may slow down.
  bool ruhig() const { return kontext_ == nullptr && !nochmal_ && !ohneVerbindung_; }

 private:
  static void zustand(pa_context* c, void* selbst);
  static void info(pa_context* c, const pa_server_info* i, void* selbst);
  void fragen();
  void schliessen();

  PulseVerbindung& verbindung_;
  const Antwort antwort_;
  pa_context* kontext_ = nullptr;  // the open question's connection, if any
  std::uint64_t seit_ = 0;         // monotonic µs the open question was asked
  bool erledigt_ = false;          // it is answered or failed: closed on the next tick
  bool beantwortet_ = false;       // it is answered
  bool nochmal_ = false;           // asked again while it was open
  bool ohneVerbindung_ = false;    // the last question got no connection
  int fehlversuche_ = 0;           // questions in a row that got no answer
};

}  // namespace zavren::pulse
