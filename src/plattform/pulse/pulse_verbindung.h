// The connection to the sound server: libpulse's threaded main loop and one
// context on it. It connects by the usual client rules (PULSE_SERVER, the
// client configuration, the user's runtime directory) and never starts a
// server (PA_CONTEXT_NOAUTOSPAWN). When the connection is lost it makes a
// new context every 0.5 s until the server answers again; an attempt that
// has not answered after about a second is given up and tried anew.
//
// Everything the observer is told runs on the main loop's thread with the
// loop's lock held. Other threads take the lock with `Sperre` before they
// touch the context or its streams.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <string>

namespace zavren::pulse {

class PulseVerbindung {
 public:
  class Beobachter {
   public:
    virtual ~Beobachter() = default;
    // The context is ready; `generation` counts the connections made.
    virtual void verbunden(pa_context* kontext, std::uint64_t generation) = 0;
    // The ready context failed (the server went away or refused us).
    virtual void verloren() = 0;
    // An attempt failed before the context was ready (no server there).
    virtual void versuchGescheitert() {}
    // Ten times a second, while the loop runs.
    virtual void takt() = 0;
  };

  // `server` empty: the usual client rules choose; else this server string
  // (as PULSE_SERVER would give it).
  PulseVerbindung(Beobachter& beobachter, std::string server);
  ~PulseVerbindung();  // stops the loop; the observer is not called any more
  PulseVerbindung(const PulseVerbindung&) = delete;
  PulseVerbindung& operator=(const PulseVerbindung&) = delete;

  // Starts the loop and the first attempt; false when the loop cannot run.
  bool starten();

  // The context while it is ready, else null. Only with the lock held (or on
  // the loop's thread).
  pa_context* kontext() const { return bereit_ ? kontext_ : nullptr; }

  // A further context on the same loop and server, connecting (the caller
  // owns it and watches its state); null when none can be made. Only with
  // the lock held (or on the loop's thread).
  pa_context* weitererKontext() const;

  // Holds the loop's lock for its lifetime (not on the loop's own thread,
  // where it is held already).
  class Sperre {
   public:
    explicit Sperre(PulseVerbindung& v);
    ~Sperre();
    Sperre(const Sperre&) = delete;
    Sperre& operator=(const Sperre&) = delete;

   private:
    PulseVerbindung& v_;
    bool gesperrt_;
  };

 private:
  static void zustandGeaendert(pa_context* c, void* selbst);
  static void zeitErreicht(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* selbst);
  void versuchen();
  void kontextVerwerfen();
  void weckerStellen(std::uint64_t inMikros);

  Beobachter& beobachter_;
  const std::string server_;
  pa_threaded_mainloop* schleife_ = nullptr;
  pa_mainloop_api* api_ = nullptr;
  pa_context* kontext_ = nullptr;
  pa_time_event* wecker_ = nullptr;
  bool bereit_ = false;
  bool aus_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t versuchSeit_ = 0;   // monotonic µs of the current attempt, 0 when none
  std::uint64_t naechsterVersuch_ = 0;
};

}  // namespace zavren::pulse
