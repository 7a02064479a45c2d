// The mix of one running tap, shared by the server's event thread and the
// input procedure without a lock. The procedure's rounds run on the event
// thread where the data arrives, or on the procedure's own thread while
// none does; never two at once ("input thread" below is whichever runs it).
//
// The event thread hangs in one ring (pulse_strom_puffer.h) per recording
// and takes it out again when the recording goes. Rings belong to a group:
// the recordings that together make the whole mix (the sink's monitor, or
// one recording per included stream, or none while nothing plays). The
// event thread chooses the group that is to play; the input thread hands
// over to it once its recordings are placed in the timeline, with a short
// cross-fade, and says which group it plays, so that the event thread
// closes the others.
//
// The pace comes from the data: a round may take as many frames as every
// playing recording that delivers holds (so each of them is whole in every
// frame, and they never drift against each other: they record one sink).
// A recording that has not delivered for `kStummNanos` (corked, or its
// server batches it) plays silence and sets no pace; when no recording
// delivers, the caller takes real time.
//
// A recording that carries what the mix holds already (it takes over from
// another group) is placed where its first samples lie in the recent
// output (pulse_ausrichtung.h), so that no sample is lost or doubled at the
// hand-over; a fresh one (a stream that starts) plays from its first
// sample. One that has piled up more than `hoechstStauFrames` beyond the
// others is cut back.
//
// A ring marked `mitlaufen` is consumed in step with the output while
// another group plays (from its first delivery on, when it has not played
// before), so that a hand-over back to it needs no place (the sink's
// monitor while the included streams are recorded one by one); it takes
// over again once it is past `uebergabeAb`.
//
// A ring taken out may be freed once `freigebbar` says the input thread is
// past it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "plattform/pulse/pulse_strom_puffer.h"

namespace zavren::pulse {

// Whoever reads the mix (the input procedure): told when data has come,
// and asked ten times a second whether it still keeps pace. Both may run
// on any thread and never wait.
class PulseEingang {
 public:
  virtual void lieferung() = 0;
  virtual void pruefen() = 0;

 protected:
  ~PulseEingang() = default;
};

class PulseMischung {
 public:
  static constexpr std::size_t kPlaetze = 64;
  static constexpr std::uint64_t kStummNanos = 120'000'000;
  static constexpr std::uint64_t kWechselFristNanos = 300'000'000;  // a hand-over waits no longer
  // The very first hand-over waits for every recording hung in to deliver,
  // this long at most: a PulseAudio null sink gives a new recording its
  // first data only once what it rendered ahead has played (up to 2 s),
  // and a timeline begun before would start with silence in place of what
  // plays.
  static constexpr std::uint64_t kErsteWechselFristNanos = 2'500'000'000;

  PulseMischung(std::uint32_t kanaele, double rate);

  std::uint32_t kanaele() const { return kanaele_; }
  double rate() const { return rate_; }
  std::uint64_t hoechstStauFrames() const { return hoechstStau_; }
  std::uint64_t ueberblendFrames() const { return ueberblend_; }

  // ---- event thread ----
  // False when every slot is taken (the recording is then left out).
  bool einhaengen(PulseStromPuffer* puffer);
  // Returns the mark to hand to `freigebbar`.
  std::uint64_t aushaengen(PulseStromPuffer* puffer);
  bool freigebbar(std::uint64_t marke) const;
  // From now on group `gruppe` (its rings hung in before) is to make the mix.
  void gruppeWaehlen(std::uint64_t gruppe) { gewaehlt_.store(gruppe, std::memory_order_release); }
  std::uint64_t gewaehlteGruppe() const { return gewaehlt_.load(std::memory_order_acquire); }
  // The group the input thread plays (it has handed over to it, and fades
  // the one before out over the next few milliseconds).
  std::uint64_t gespielteGruppe() const { return gespielt_.load(std::memory_order_acquire); }
  // Data has come: the input procedure runs a round (lock-free; any thread).
  void lieferungMelden() {
    if (PulseEingang* e = eingang_.load(std::memory_order_acquire)) e->lieferung();
  }
  // Ten times a second: an input procedure whose rounds have stalled
  // (nothing delivers) goes on at the pace of real time.
  void eingangPruefen() {
    if (PulseEingang* e = eingang_.load(std::memory_order_acquire)) e->pruefen();
  }

  // ---- input thread ----
  // Called once at the start of every round of the input thread, before it
  // looks at the slots; `laeuft` false when it leaves for good.
  void rundeBeginnen() { runde_.fetch_add(1, std::memory_order_seq_cst); }
  void eingangLaeuft(bool laeuft, PulseEingang* eingang);
  // Hands over to the chosen group when it is ready, and returns how many
  // frames every playing recording that delivers holds; none when no
  // recording has delivered for `kStummNanos` (real time sets the pace).
  std::optional<std::uint64_t> lieferbar(std::uint64_t jetztNanos);
  // Writes `frames` interleaved frames: the sum of the playing recordings.
  void mischen(float* ziel, std::uint32_t frames);

 private:
  // The rings in the slots now (input thread).
  template <class F>
  void jederPuffer(F&& f);
  void ausrichten(PulseStromPuffer& p);
  // Played before and kept in step with the output since (`mitlaufen`).
  static bool imTakt(const PulseStromPuffer& p);
  // Marked to be kept in step before it ever played, and fresh (nothing to
  // place): it joins the output's pace with its first delivery.
  static bool imTaktAbErsterLieferung(const PulseStromPuffer& p);
  bool wechselBereit(std::uint64_t jetztNanos);
  // Drops the silence a ring begins with; true once its first sound is
  // next (`stilleVorweg`).
  bool ersterKlang(PulseStromPuffer& p);
  // `still`: nothing was added to these frames.
  void verlaufSchreiben(const float* daten, std::uint32_t frames, bool still);

  const std::uint32_t kanaele_;
  const double rate_;
  const std::uint64_t hoechstStau_;
  const std::uint64_t ueberblend_;
  const std::uint64_t probe_;  // frames of a new recording matched against the output
  const std::uint64_t vorwegStille_;  // leading silence dropped at most (`stilleVorweg`)
  std::array<std::atomic<PulseStromPuffer*>, kPlaetze> plaetze_{};
  std::atomic<std::uint64_t> runde_{0};
  std::atomic<bool> eingangLaeuft_{false};
  std::atomic<PulseEingang*> eingang_{nullptr};
  std::atomic<std::uint64_t> gewaehlt_{0};
  std::atomic<std::uint64_t> gespielt_{0};

  // ---- input thread only ----
  std::uint64_t aktiv_ = 0;         // the group that plays
  std::uint64_t alt_ = 0;           // the group faded out, while `blendeRest_` > 0
  std::uint64_t blendeRest_ = 0;
  std::uint64_t wechselZiel_ = 0;   // the group a hand-over is prepared for
  std::uint64_t wechselSeit_ = 0;
  std::uint64_t ausgegeben_ = 0;    // frames mixed since the start
  std::vector<float> verlauf_;      // the last frames mixed, channel sums, as a ring
  std::uint64_t stilleImVerlauf_ = 0;  // frames of it in a row that nothing was added to
  std::vector<float> verlaufLinear_;
  std::vector<float> probeDaten_;
};

}  // namespace zavren::pulse
