// The server recordings of one running tap, on the main loop's thread.
//
// While no playing stream on the tap's sink belongs to an excluded process,
// the tap records the sink's monitor: one recording of the server's own
// mix, with moves, volumes and start-up done by the server. While at least
// one excluded stream plays there, it records the included streams one by
// one with pa_stream_set_monitor_stream, each of which holds exactly that
// stream. While nothing included plays, it keeps no recording open (after
// `kLeerFrist`, so that a pause between two sounds does not close and open
// again): the sink may suspend, and the timeline runs on in silence. On
// PulseAudio the monitor recording stays open all the while instead
// (`AufnahmeZiel::monitorHalten`).
//
// Each change of way opens the new recordings beside the old ones as a new
// group of the mix (pulse_mischung.h), which places them by their content
// and cross-fades; the old ones are closed once the mix has handed over.
// The monitor recording is the exception: it runs on in step with the
// output while the per-stream recordings play, so that going back to it
// opens nothing and places nothing (a steady tone gives no unique place).
//
// Each per-stream recording has a connection of its own: pipewire-pulse
// delivers the recordings of one connection in bursts with gaps of up to
// 0.7 s, but each on a connection of its own every fragment (measured).
//
// Every recording asks for float32 in the sink's channel count and rate
// (the servers' own downmixes differ), fragments of `ziel.fragmentMikros` with
// PA_STREAM_ADJUST_LATENCY (without it the data comes in bursts) and
// PA_STREAM_DONT_MOVE: the user's routing is never touched, and a recording
// whose stream moves away simply ends. Nothing but the tool's own streams
// is ever changed.
//
// All members run on the main loop's thread or with its lock held.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plattform/pulse/pulse_mischung.h"
#include "plattform/pulse/pulse_verbindung.h"

namespace zavren::pulse {

struct AufnahmeZiel {
  std::uint32_t sinkIndex = PA_INVALID_INDEX;
  std::string monitorQuelle;
  std::uint32_t rate = 48000;
  std::uint8_t kanaele = 2;
  // The fragment every recording of the tap asks for: `kFragmentMikros`
  // or `kPipewireFragmentMikros` of PulseAufnahme, whose comment says which.
  pa_usec_t fragmentMikros = 50'000;
  // The sink's monitor is recorded for as long as the tap runs, also while
  // nothing included plays (then in step with the output, not heard): on
  // PulseAudio, whose null sink renders as far ahead as its clients allow,
  // and gives a recording made after a player's start that player's sound
  // only once what it rendered ahead has played (up to 2 s late). The
  // recording's latency keeps it from running ahead. pipewire-pulse serves
  // a new recording at once and needs none (docs/linux.md).
  bool monitorHalten = false;
};

// What plays on the tap's sink now.
struct AufnahmeWunsch {
  std::vector<std::uint32_t> enthalten;  // the included sink-inputs that play
  bool ausgeschlossenSpielt = false;     // an excluded one plays as well
};

class PulseAufnahme {
 public:
  // Fragments of 50 ms keep the server's share of the cost near what a
  // recorder at 50 ms costs. On pipewire-pulse a recording of 50 ms
  // fragments gets its data 43 or 85 ms apart, and a new one its first
  // data only after 85 ms; at 40 ms every 42.7 ms (at most 42.9, measured),
  // so that the per-stream recordings made when an excluded stream starts
  // have their data one delivery sooner and that stream is out of the
  // capture before its first sound reaches it. The graph then runs twice
  // as often (the server's CPU 1.7-2.0 times that at 50 ms). All
  // recordings of one tap share the fragment: a monitor recording at 50 ms
  // beside per-stream ones at 40 ms stepped 12 samples in phase when the
  // capture went back to it (measured). A tap that names no process to
  // leave out never records one by one, and keeps 50 ms there too.
  static constexpr pa_usec_t kFragmentMikros = 50'000;
  static constexpr pa_usec_t kPipewireFragmentMikros = 40'000;
  static constexpr std::uint64_t kLeerFristNanos = 3'000'000'000;

  // pa_stream_set_monitor_stream; a test puts one in its place that fails.
  static int (*monitorStromSetzen)(pa_stream* stream, std::uint32_t sinkInput);

  // Makes a further connection to the same server, connecting, or null.
  using KontextMachen = std::function<pa_context*()>;

  // `offenGeaendert(+1/-1)` runs whenever a recording is opened or the
  // server has confirmed that one is gone. `verbindung` (the loop the
  // context runs on) gathers the deliveries and wakes the input thread once
  // they are in; without one, every delivery wakes it.
  PulseAufnahme(pa_context* kontext, AufnahmeZiel ziel, KontextMachen kontextMachen,
                std::function<void(int)> offenGeaendert, PulseVerbindung* verbindung = nullptr);
  ~PulseAufnahme();  // only once nothing is open (or the loop is gone)
  PulseAufnahme(const PulseAufnahme&) = delete;
  PulseAufnahme& operator=(const PulseAufnahme&) = delete;

  const std::shared_ptr<PulseMischung>& mischung() const { return mischung_; }
  const AufnahmeZiel& ziel() const { return ziel_; }

  // Brings the recordings to what plays now.
  void abgleichen(const AufnahmeWunsch& wunsch);
  // A sink-input changed or appeared: a recording that failed for it may be
  // tried again.
  void erneutVersuchen(std::uint32_t sinkInput) { gescheitert_.erase(sinkInput); }
  // Closes every recording.
  void schliessen();
  // Ten times a second: hands the pace to the input procedure's thread
  // when no data comes, closes what the mix hears no more, goes idle once
  // nothing has played for `kLeerFristNanos`, and frees the buffers the
  // input procedure no longer sees.
  void aufraeumen();
  // Recordings not yet confirmed gone by the server.
  int offen() const { return offen_; }
  // The included streams are recorded one by one (an excluded one plays).
  bool einzeln() const { return weg_ == Weg::einzeln; }
  bool geschlossen() const { return geschlossen_; }
  // Nothing open, closing or waiting to be freed: the tidy-up has nothing
  // to do until a recording opens.
  bool ruhig() const {
    return weg_ == Weg::keiner && alle_.empty() && ausgehaengt_.empty() && tot_.empty() && totKontexte_.empty();
  }

 private:
  enum class Weg { keiner, monitor, einzeln };
  struct Strom {
    PulseAufnahme* aufnahme = nullptr;
    pa_stream* stream = nullptr;   // null while its own connection is not ready yet
    pa_context* eigen = nullptr;   // its own connection (per-stream recordings)
    std::uint32_t sinkInput = PA_INVALID_INDEX;  // PA_INVALID_INDEX: the sink's monitor
    std::uint64_t gruppe = 0;
    std::unique_ptr<PulseStromPuffer> puffer;
    bool eingehaengt = false;
    bool zu = false;  // disconnect asked for
  };
  struct Ausgehaengt {
    std::unique_ptr<PulseStromPuffer> puffer;
    std::uint64_t marke;
  };

  // Starts a new group of recordings for `weg` and has the mix hand over to it.
  void wechseln(Weg weg, const std::vector<std::uint32_t>& enthalten);
  // The way for what plays now.
  Weg sollWeg(const AufnahmeWunsch& wunsch) const;
  // `mitlaufen`: kept in step with the output from its first delivery on
  // (pulse_mischung.h), not heard until its group is chosen;
  // `stilleVorweg`: see PulseStromPuffer.
  Strom* oeffnen(std::uint32_t sinkInput, std::uint64_t gruppe, bool ausrichten, bool mitlaufen = false,
                 bool stilleVorweg = false);
  std::uint64_t fragmentFrames() const;  // of ziel_.fragmentMikros
  // Makes and connects the recording on `kontext` (ready); false when the
  // server refuses at once.
  bool verbinden(Strom* s, pa_context* kontext);
  static void eigenerZustand(pa_context* c, void* selbst);
  // Takes its buffer out of the mix and its recording out of the maps.
  void aushaengen(Strom* s);
  void zumachen(Strom* s);
  void trennen(Strom* s);  // READY: asks the server to end it
  void entfernen(Strom* s);  // the server confirmed its end
  static void zustand(pa_stream* p, void* selbst);
  static void lesen(pa_stream* p, std::size_t bytes, void* selbst);
  static void eingangWecken(void* mischung);

  pa_context* kontext_;
  const AufnahmeZiel ziel_;
  const KontextMachen kontextMachen_;
  const std::function<void(int)> offenGeaendert_;
  PulseVerbindung* const verbindung_;
  std::shared_ptr<PulseMischung> mischung_;
  pa_sample_spec format_{};
  Weg weg_ = Weg::keiner;
  std::uint64_t gruppe_ = 0;                      // the group chosen last
  std::uint64_t gruppen_ = 0;                     // groups made so far: the last one's number
  std::uint64_t zuletztGespielt_ = 0;             // the group the mix played at the last tidy-up
  std::uint64_t leerSeit_ = 0;                    // monotonic ns since nothing included plays, 0: something does
  std::map<std::uint32_t, Strom*> stroeme_;      // the current group's per-stream recordings, by sink-input
  // The sink's monitor recording while the monitor or the per-stream
  // recordings make the mix: kept in step while the latter play, so that
  // going back to it needs no new recording and no new place.
  Strom* monitor_ = nullptr;
  std::set<Strom*> alle_;                         // every Strom not yet confirmed gone
  std::set<std::uint32_t> gescheitert_;
  std::vector<Ausgehaengt> ausgehaengt_;
  std::vector<pa_stream*> tot_;  // confirmed gone, released on the next round
  std::vector<pa_context*> totKontexte_;
  int offen_ = 0;
  bool geschlossen_ = false;
};

}  // namespace zavren::pulse
