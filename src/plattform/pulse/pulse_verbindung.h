// The connection to the sound server: libpulse's main loop on a thread of
// its own and one context on it. It connects by the usual client rules
// (PULSE_SERVER, the client configuration, the user's runtime directory)
// and never starts a server (PA_CONTEXT_NOAUTOSPAWN). When the connection is
// lost, or the loop's wait for the server fails, it makes a new context
// every 0.5 s until the server answers again; an attempt that has not
// answered after about a second is given up and tried anew.
//
// Everything the observer is told runs on the loop's thread with the loop's
// lock held. Other threads take the lock with `Sperre` before they touch the
// context or its streams; the loop lets go of it only while it sleeps.
//
// Recording data is gathered while it comes in small pieces: once a
// wake-up has brought less than half of `kSammelMikros` of audio of any
// recording (`lieferungGesehen`), the loop goes back to the server's
// sockets no sooner than `kSammelMikros` after the wake-ups that follow, so
// the many small deliveries of a server (PulseAudio hands a monitor over
// with every rendering of the sink, every 8-12 ms when a player asks for
// low latency) come in one wake-up. Meanwhile it still wakes at once for
// requests of other threads (libpulse wakes its loop when one is queued)
// and for its timers; only the answers and the data wait, at most that
// long. Deliveries that come seldom anyway (a sink that renders every
// 50 ms, PipeWire's graph at 2048 frames) are not held back: once a wait
// outlasts them, the loop stops gathering until small pieces come again.
// What a wake-up brought is handed on once, just before the loop sleeps
// again (`vormerken`).
#pragma once

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pollfd;

namespace zavren::pulse {

class PulseVerbindung {
 public:
  // Half the recordings' fragment (pulse_aufnahme.h): the PCM pump above
  // plans a frame's run by the callbacks' length, so longer gatherings
  // delay every frame (docs/linux.md, "Wake-ups").
  static constexpr std::uint64_t kSammelMikros = 25'000;
  // The tick comes with the first wake-up this close to its time: while
  // recordings deliver (every 25-50 ms) it costs no wake-up of its own.
  static constexpr std::uint64_t kTaktSpielraumMikros = 60'000;

  class Beobachter {
   public:
    virtual ~Beobachter() = default;
    // The context is ready; `generation` counts the connections made.
    virtual void verbunden(pa_context* kontext, std::uint64_t generation) = 0;
    // The ready context failed (the server went away or refused us), or
    // the loop's wait for it did.
    virtual void verloren() = 0;
    // An attempt failed before the context was ready (no server there).
    virtual void versuchGescheitert() {}
    // Ten times a second while the loop runs; true when nothing needs the
    // next tick soon (nothing recorded, nothing asked, nothing to tidy up):
    // it then comes half a second later, so that a silent capture does not
    // wake the loop for nothing. `taktBald` brings it back.
    virtual bool takt() = 0;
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
  // owns it and watches its state); null when none can be made, which is
  // reported to the diagnose stream. Only with the lock held (or on the
  // loop's thread).
  pa_context* weitererKontext() const;

  // ---- the loop's thread ----
  // Recording data came with the current wake-up: `mikros` of audio of
  // one recording.
  void lieferungGesehen(std::uint64_t mikros) {
    geliefert_ = true;
    geliefertMikros_ = std::max(geliefertMikros_, mikros);
  }
  // The next tick comes within 100 ms again (something began that the
  // tick looks after). Only with the lock held (or on the loop's thread).
  void taktBald();
  // Runs `f(arg)` once before the loop next sleeps (the same pair asked for
  // twice runs once). `arg` must live until then; whatever would free it
  // takes the loop's lock, which the loop holds until it has run.
  void vormerken(void (*f)(void*), void* arg);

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
  static int pollen(struct pollfd* ufds, unsigned long nfds, int timeout, void* selbst);
  int pollenGesperrt(struct pollfd* ufds, unsigned long nfds, int timeout);
  void lauf();
  // A wait of the loop failed: reported, and the connection counts as lost.
  void schleifeGescheitert(std::unique_lock<std::mutex>& sperre);
  void taktSchlagen();
  void versuchen();
  // A context on the loop, not yet connected; null when none can be made.
  pa_context* kontextAnlegen() const;
  // Connects `k` to the server; false (and told) when that fails at once.
  bool anschliessen(pa_context* k) const;
  void kontextVerwerfen();
  bool imFaden() const { return fadenID_.load() == std::this_thread::get_id(); }

  Beobachter& beobachter_;
  const std::string server_;
  pa_mainloop* schleife_ = nullptr;
  pa_mainloop_api* api_ = nullptr;
  std::thread faden_;
  std::atomic<std::thread::id> fadenID_{};
  std::mutex sperre_;  // the loop's lock
  pa_context* kontext_ = nullptr;
  bool bereit_ = false;
  bool aus_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t versuchSeit_ = 0;   // monotonic µs of the current attempt, 0 when none
  std::uint64_t naechsterVersuch_ = 0;
  std::uint64_t naechsterTakt_ = 0;  // monotonic µs

  // ---- the loop's thread ----
  bool geliefert_ = false;          // data came since the loop last slept
  std::uint64_t geliefertMikros_ = 0;  // the most audio of one recording since then
  bool sammeln_ = false;            // deliveries come in small pieces: gather them
  bool gesammelt_ = false;          // the last sleep began with gathering
  std::uint64_t aufgewacht_ = 0;    // monotonic µs the loop last woke from sleep
  std::uint64_t sammelnBis_ = 0;    // until then only requests and timers wake it
  std::vector<std::pair<void (*)(void*), void*>> vorgemerkt_;
};

// Ends a context for good: no state callback any more, disconnected, and
// this reference gone.
void kontextSchliessen(pa_context* k);

}  // namespace zavren::pulse
