// The server streams of one running tap, on the main loop's thread: a
// recording of the sink's monitor that serves as the tap's clock (its data
// is thrown away), and one recording per included playback stream, made
// with pa_stream_set_monitor_stream so that it holds exactly that stream.
// Their samples go lock-free into the tap's mix (pulse_mischung.h).
//
// Every recording asks for float32 in the sink's channel count and rate
// (the servers' own downmixes differ), about 20 ms fragments with
// PA_STREAM_ADJUST_LATENCY (without it the data comes in bursts) and
// PA_STREAM_DONT_MOVE: the user's routing is never touched, and a recording
// whose stream moves away simply ends.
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

#include "coreaudio/pulse/pulse_mischung.h"

namespace zavren::pulse {

struct AufnahmeZiel {
  std::uint32_t sinkIndex = PA_INVALID_INDEX;
  std::string monitorQuelle;
  std::uint32_t rate = 48000;
  std::uint8_t kanaele = 2;
};

class PulseAufnahme {
 public:
  // `offenGeaendert(+1/-1)` runs whenever a recording is opened or the
  // server has confirmed that one is gone.
  PulseAufnahme(pa_context* kontext, AufnahmeZiel ziel, std::function<void(int)> offenGeaendert);
  ~PulseAufnahme();  // only once nothing is open (or the loop is gone)
  PulseAufnahme(const PulseAufnahme&) = delete;
  PulseAufnahme& operator=(const PulseAufnahme&) = delete;

  const std::shared_ptr<PulseMischung>& mischung() const { return mischung_; }
  const AufnahmeZiel& ziel() const { return ziel_; }

  // Opens the clock recording.
  void starten();
  // Brings the per-stream recordings to exactly these sink-inputs.
  void abgleichen(const std::vector<std::uint32_t>& sinkInputs);
  // A sink-input changed or appeared: a recording that failed for it may be
  // tried again.
  void erneutVersuchen(std::uint32_t sinkInput) { gescheitert_.erase(sinkInput); }
  // Closes every recording.
  void schliessen();
  // Frees the buffers the input thread no longer sees.
  void aufraeumen();
  // Recordings not yet confirmed gone by the server.
  int offen() const { return offen_; }
  bool geschlossen() const { return geschlossen_; }

 private:
  struct Strom {
    PulseAufnahme* aufnahme = nullptr;
    pa_stream* stream = nullptr;
    std::uint32_t sinkInput = PA_INVALID_INDEX;  // PA_INVALID_INDEX: the clock
    std::unique_ptr<PulseStromPuffer> puffer;
    bool eingehaengt = false;
    bool zu = false;  // disconnect asked for
  };
  struct Ausgehaengt {
    std::unique_ptr<PulseStromPuffer> puffer;
    std::uint64_t marke;
  };

  Strom* oeffnen(std::uint32_t sinkInput);
  // Takes its buffer out of the mix and its recording out of the map.
  void aushaengen(Strom* s);
  void zumachen(Strom* s);
  void entfernen(Strom* s);  // the server confirmed its end
  static void zustand(pa_stream* p, void* selbst);
  static void lesen(pa_stream* p, std::size_t bytes, void* selbst);

  pa_context* kontext_;
  const AufnahmeZiel ziel_;
  const std::function<void(int)> offenGeaendert_;
  std::shared_ptr<PulseMischung> mischung_;
  pa_sample_spec format_{};
  Strom* takt_ = nullptr;
  std::map<std::uint32_t, Strom*> stroeme_;      // by sink-input
  std::set<Strom*> alle_;                         // every Strom not yet confirmed gone
  std::set<std::uint32_t> gescheitert_;
  std::vector<Ausgehaengt> ausgehaengt_;
  std::vector<pa_stream*> tot_;  // confirmed gone, released on the next round
  int offen_ = 0;
  bool geschlossen_ = false;
};

}  // namespace zavren::pulse
