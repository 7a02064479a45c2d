#include "plattform/pulse/pulse_aufnahme.h"

#include <algorithm>
#include <string>

#include "plattform/pulse/pulse_diagnose.h"

namespace zavren::pulse {

int (*PulseAufnahme::monitorStromSetzen)(pa_stream*, std::uint32_t) = &pa_stream_set_monitor_stream;

namespace {

// A ring holds a few fragments: what arrives while a new recording is being
// placed, and the jitter of the server's deliveries.
constexpr std::uint64_t kPufferFragmente = 6;
constexpr const char* kStromName = "zavren-audio Systemton";

}  // namespace

PulseAufnahme::PulseAufnahme(pa_context* kontext, AufnahmeZiel ziel, KontextMachen kontextMachen,
                             std::function<void(int)> offenGeaendert, PulseVerbindung* verbindung)
    : kontext_(pa_context_ref(kontext)),
      ziel_(std::move(ziel)),
      kontextMachen_(std::move(kontextMachen)),
      offenGeaendert_(std::move(offenGeaendert)),
      verbindung_(verbindung),
      mischung_(std::make_shared<PulseMischung>(ziel_.kanaele, static_cast<double>(ziel_.rate))) {
  format_.format = PA_SAMPLE_FLOAT32NE;
  format_.channels = ziel_.kanaele;
  format_.rate = ziel_.rate;
}

PulseAufnahme::~PulseAufnahme() {
  for (Strom* s : alle_) {
    if (s->stream) {
      pa_stream_set_state_callback(s->stream, nullptr, nullptr);
      pa_stream_set_read_callback(s->stream, nullptr, nullptr);
      if (!s->zu) pa_stream_disconnect(s->stream);
      pa_stream_unref(s->stream);
    }
    if (s->eigen) totKontexte_.push_back(s->eigen);
    delete s;
  }
  for (pa_stream* p : tot_) pa_stream_unref(p);
  for (pa_context* k : totKontexte_) kontextSchliessen(k);
  pa_context_unref(kontext_);
}

std::uint64_t PulseAufnahme::fragmentFrames() const {
  return pa_usec_to_bytes(ziel_.fragmentMikros, &format_) / pa_frame_size(&format_);
}

PulseAufnahme::Strom* PulseAufnahme::oeffnen(std::uint32_t sinkInput, std::uint64_t gruppe, bool ausrichten,
                                             bool mitlaufen, bool stilleVorweg) {
  if (pa_context_get_state(kontext_) != PA_CONTEXT_READY) return nullptr;
  auto* s = new Strom;
  s->aufnahme = this;
  s->sinkInput = sinkInput;
  s->gruppe = gruppe;
  s->puffer = std::make_unique<PulseStromPuffer>(format_.channels, fragmentFrames() * kPufferFragmente);
  s->puffer->gruppe = gruppe;
  s->puffer->ausrichten = ausrichten;
  s->puffer->mitlaufen.store(mitlaufen, std::memory_order_relaxed);
  s->puffer->stilleVorweg = stilleVorweg;
  // A per-stream recording on a connection of its own, made once that is
  // ready; without one, on the shared connection.
  if (sinkInput != PA_INVALID_INDEX && kontextMachen_) s->eigen = kontextMachen_();
  if (s->eigen != nullptr) {
    pa_context_set_state_callback(s->eigen, &PulseAufnahme::eigenerZustand, s);
  } else if (!verbinden(s, kontext_)) {
    delete s;
    return nullptr;
  }
  alle_.insert(s);
  ++offen_;
  offenGeaendert_(+1);
  // Its tidy-up and the input's pace want the quick tick again.
  if (verbindung_ != nullptr) verbindung_->taktBald();
  if (sinkInput != PA_INVALID_INDEX) stroeme_[sinkInput] = s;
  s->eingehaengt = mischung_->einhaengen(s->puffer.get());
  // Recorded but not heard: the mix has no slot left for it.
  if (!s->eingehaengt)
    PulseDiagnose::melden("einhaengen", "alle " + std::to_string(PulseMischung::kPlaetze) +
                                            " Plaetze der Mischung belegt, Aufnahme bleibt ungehoert");
  return s;
}

bool PulseAufnahme::verbinden(Strom* s, pa_context* kontext) {
  pa_channel_map karte;
  pa_channel_map_init_extend(&karte, format_.channels, PA_CHANNEL_MAP_DEFAULT);
  pa_proplist* eigenschaften = pa_proplist_new();
  pa_proplist_sets(eigenschaften, PA_PROP_MEDIA_NAME, kStromName);
  pa_stream* stream = pa_stream_new_with_proplist(kontext, kStromName, &format_, &karte, eigenschaften);
  pa_proplist_free(eigenschaften);
  if (stream == nullptr) {
    PulseDiagnose::melden("pa_stream_new", kontext);
    return false;
  }
  // A per-stream recording names no source: were the stream not set, the
  // server would record its default source, a microphone. It is not made.
  if (s->sinkInput != PA_INVALID_INDEX && monitorStromSetzen(stream, s->sinkInput) < 0) {
    PulseDiagnose::melden("pa_stream_set_monitor_stream", kontext);
    pa_stream_unref(stream);
    return false;
  }
  pa_stream_set_state_callback(stream, &PulseAufnahme::zustand, s);
  pa_stream_set_read_callback(stream, &PulseAufnahme::lesen, s);

  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(ziel_.fragmentMikros, &format_));
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  // A per-stream recording names no source: the server takes the monitor
  // of the sink the stream plays on when the recording starts, also when
  // the stream has moved since the backend last heard of it.
  const char* quelle = s->sinkInput == PA_INVALID_INDEX ? ziel_.monitorQuelle.c_str() : nullptr;
  if (pa_stream_connect_record(stream, quelle, &attr, flags) < 0) {
    PulseDiagnose::melden("pa_stream_connect_record", kontext);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_unref(stream);
    return false;
  }
  s->stream = stream;
  return true;
}

void PulseAufnahme::eigenerZustand(pa_context* c, void* selbst) {
  auto* s = static_cast<Strom*>(selbst);
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
      if (s->stream == nullptr && (s->zu || !s->aufnahme->verbinden(s, c))) s->aufnahme->entfernen(s);
      break;
    case PA_CONTEXT_FAILED:
      PulseDiagnose::melden("pa_context_connect", c);
      [[fallthrough]];
    case PA_CONTEXT_TERMINATED:
      // With a recording on it, its own end follows and says so.
      if (s->stream == nullptr) s->aufnahme->entfernen(s);
      break;
    default:
      break;
  }
}

void PulseAufnahme::aushaengen(Strom* s) {
  if (s->eingehaengt) {
    const std::uint64_t marke = mischung_->aushaengen(s->puffer.get());
    ausgehaengt_.push_back({std::move(s->puffer), marke});
    s->eingehaengt = false;
  }
  if (s->sinkInput != PA_INVALID_INDEX) {
    auto it = stroeme_.find(s->sinkInput);
    if (it != stroeme_.end() && it->second == s) stroeme_.erase(it);
  }
  if (s == monitor_) monitor_ = nullptr;
}

void PulseAufnahme::zumachen(Strom* s) {
  if (s->zu) return;
  s->zu = true;
  aushaengen(s);
  if (s->stream == nullptr) {
    // Its connection is not ready yet: nothing is recorded, it just goes.
    entfernen(s);
    return;
  }
  pa_stream_set_read_callback(s->stream, nullptr, nullptr);
  // A recording the server has not confirmed yet (CREATING) cannot be
  // disconnected: libpulse refuses with PA_ERR_BADSTATE, and the stream
  // would turn READY later and record on for good. It is disconnected
  // once it is READY (`zustand`), or ends by itself on a failure.
  if (pa_stream_get_state(s->stream) == PA_STREAM_READY) trennen(s);
}

void PulseAufnahme::trennen(Strom* s) {
  if (pa_stream_disconnect(s->stream) < 0) {
    PulseDiagnose::melden("pa_stream_disconnect", pa_stream_get_context(s->stream));
    // Nothing more will come from it: it goes now, so that no destroyed
    // tap stays listed waiting for it.
    entfernen(s);
  }
}

void PulseAufnahme::entfernen(Strom* s) {
  // Ended without being asked (the stream it records ended or moved, or
  // the server went): not opened again until that stream changes.
  if (!s->zu && s->sinkInput != PA_INVALID_INDEX) gescheitert_.insert(s->sinkInput);
  aushaengen(s);
  // Released on the next round, not from inside their own callbacks.
  if (s->stream) {
    pa_stream_set_state_callback(s->stream, nullptr, nullptr);
    pa_stream_set_read_callback(s->stream, nullptr, nullptr);
    tot_.push_back(s->stream);
  }
  if (s->eigen) {
    pa_context_set_state_callback(s->eigen, nullptr, nullptr);
    totKontexte_.push_back(s->eigen);
  }
  alle_.erase(s);
  delete s;
  --offen_;
  offenGeaendert_(-1);
}

void PulseAufnahme::zustand(pa_stream* p, void* selbst) {
  auto* s = static_cast<Strom*>(selbst);
  const pa_stream_state_t z = pa_stream_get_state(p);
  if (z == PA_STREAM_FAILED || z == PA_STREAM_TERMINATED) {
    // Also the usual end of a per-stream recording whose stream ended.
    if (z == PA_STREAM_FAILED) PulseDiagnose::melden("pa_stream_connect_record", pa_stream_get_context(p));
    s->aufnahme->entfernen(s);
  } else if (z == PA_STREAM_READY && s->zu) {
    // Closed while the server was still creating it.
    s->aufnahme->trennen(s);
  }
}

void PulseAufnahme::lesen(pa_stream* p, std::size_t, void* selbst) {
  auto* s = static_cast<Strom*>(selbst);
  PulseAufnahme& a = *s->aufnahme;
  const std::size_t frameBytes = pa_frame_size(&a.format_);
  std::uint64_t frames = 0;
  for (;;) {
    const void* daten = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(p, &daten, &bytes) < 0) {
      PulseDiagnose::melden("pa_stream_peek", pa_stream_get_context(p));
      break;
    }
    if (bytes == 0) break;
    // No data but a length: a hole, which is silence of that length.
    if (s->puffer) s->puffer->schreiben(static_cast<const float*>(daten), bytes / frameBytes);
    frames += bytes / frameBytes;
    pa_stream_drop(p);
  }
  // PulseAudio hands a recording over with every rendering of the sink,
  // which the players' latency sets (every 8-12 ms measured): the loop
  // gathers them, and the input thread is woken once per wake-up of the
  // loop, when everything that came with it is in the rings.
  if (a.verbindung_ != nullptr) {
    a.verbindung_->lieferungGesehen(frames * 1'000'000 / a.format_.rate);
    a.verbindung_->vormerken(&PulseAufnahme::eingangWecken, a.mischung_.get());
  } else {
    a.mischung_->lieferungMelden();
  }
}

void PulseAufnahme::eingangWecken(void* mischung) { static_cast<PulseMischung*>(mischung)->lieferungMelden(); }

void PulseAufnahme::wechseln(Weg weg, const std::vector<std::uint32_t>& enthalten) {
  stroeme_.clear();
  if (weg == Weg::monitor && monitor_ != nullptr && monitor_->puffer) {
    // Back to the monitor, which ran on in step: no new recording and no
    // new place. It plays from past what it holds now and what the next
    // delivery brings, which may still carry the end of the excluded stream
    // that has just gone. A delivery may be longer than a fragment
    // (pipewire-pulse hands a recording of 40 ms fragments whole graph
    // cycles of 42.7 ms; measured under load: one fragment left a trace of
    // the stream's end at -90 dB in one run of 32), so two fragments.
    PulseStromPuffer& p = *monitor_->puffer;
    p.uebergabeAb.store(p.geschrieben() + 2 * fragmentFrames(), std::memory_order_relaxed);
    gruppe_ = monitor_->gruppe;
    weg_ = weg;
    mischung_->gruppeWaehlen(gruppe_);
    return;
  }
  // What plays now goes on until the mix has placed the new recordings.
  const bool ausrichten = weg_ != Weg::keiner;
  if (weg == Weg::einzeln && monitor_ == nullptr && ziel_.monitorHalten) {
    // Held, but not recorded yet: opened to run in step beside them, in a
    // group of its own.
    monitor_ = oeffnen(PA_INVALID_INDEX, ++gruppen_, false, true);
  }
  const std::uint64_t gruppe = ++gruppen_;
  gruppe_ = gruppe;
  // Fresh recordings of what plays: their first sound is the sink's.
  const bool stilleVorweg = !ausrichten && !enthalten.empty();
  if (weg == Weg::monitor) {
    monitor_ = oeffnen(PA_INVALID_INDEX, gruppe, ausrichten, false, stilleVorweg);
  } else if (weg == Weg::einzeln) {
    // The monitor runs on beside them, in step with the output.
    if (monitor_ != nullptr && monitor_->puffer) monitor_->puffer->mitlaufen.store(true, std::memory_order_relaxed);
    for (std::uint32_t index : enthalten)
      if (!gescheitert_.count(index)) oeffnen(index, gruppe, ausrichten, false, stilleVorweg);
  } else {
    monitor_ = nullptr;  // closed once the mix has left it
  }
  weg_ = weg;
  mischung_->gruppeWaehlen(gruppe);
}

PulseAufnahme::Weg PulseAufnahme::sollWeg(const AufnahmeWunsch& wunsch) const {
  // Where the monitor is held, it records on while nothing included plays:
  // its silence is the mix then, or it runs in step beside an empty group
  // while only excluded streams play.
  if (wunsch.enthalten.empty() && !ziel_.monitorHalten) return Weg::keiner;
  return wunsch.ausgeschlossenSpielt ? Weg::einzeln : Weg::monitor;
}

void PulseAufnahme::abgleichen(const AufnahmeWunsch& wunsch) {
  if (geschlossen_) return;
  // A per-stream recording whose stream left goes at once (PipeWire would
  // follow the stream to another sink).
  std::vector<Strom*> weg;
  for (const auto& [index, s] : stroeme_)
    if (std::find(wunsch.enthalten.begin(), wunsch.enthalten.end(), index) == wunsch.enthalten.end())
      weg.push_back(s);
  for (Strom* s : weg) zumachen(s);

  const Weg soll = sollWeg(wunsch);
  if (soll == Weg::keiner) {
    if (weg_ != Weg::keiner && leerSeit_ == 0) leerSeit_ = PulseStromPuffer::jetztNanos();
    return;
  }
  leerSeit_ = 0;
  if (soll != weg_) {
    wechseln(soll, wunsch.enthalten);
  } else if (weg_ == Weg::einzeln) {
    // A stream that starts joins with its first sample.
    for (std::uint32_t index : wunsch.enthalten)
      if (!stroeme_.count(index) && !gescheitert_.count(index)) oeffnen(index, gruppe_, false);
  }
}

void PulseAufnahme::schliessen() {
  geschlossen_ = true;
  std::vector<Strom*> offen(alle_.begin(), alle_.end());
  for (Strom* s : offen) zumachen(s);
}

void PulseAufnahme::aufraeumen() {
  // Rounds run where the data arrives; when it stops, the input
  // procedure's own thread takes over the pace.
  mischung_->eingangPruefen();
  if (!geschlossen_) {
    if (leerSeit_ != 0 && PulseStromPuffer::jetztNanos() - leerSeit_ >= kLeerFristNanos) {
      leerSeit_ = 0;
      wechseln(Weg::keiner, {});
    }
    // A group the mix has left (one tidy-up ago, so that its fade-out is
    // over) or never reached is heard no more.
    const std::uint64_t gespielt = mischung_->gespielteGruppe();
    std::vector<Strom*> alt;
    for (Strom* s : alle_)
      if (!s->zu && s != monitor_ && s->gruppe != gruppe_ && s->gruppe != gespielt && s->gruppe != zuletztGespielt_)
        alt.push_back(s);
    for (Strom* s : alt) zumachen(s);
    zuletztGespielt_ = gespielt;
  }
  std::erase_if(ausgehaengt_, [this](const Ausgehaengt& a) { return mischung_->freigebbar(a.marke); });
  for (pa_stream* p : tot_) pa_stream_unref(p);
  tot_.clear();
  for (pa_context* k : totKontexte_) kontextSchliessen(k);
  totKontexte_.clear();
}

}  // namespace zavren::pulse
