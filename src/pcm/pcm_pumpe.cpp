#include "pcm/pcm_pumpe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "output/ausgabe.h"
#include "output/json.h"
#include "pcm/abtastratenwandler.h"
#include "pcm/pcm_strom.h"

namespace zavren {

namespace {

using namespace std::chrono_literals;

constexpr auto kTakt = 20ms;
constexpr auto kSpielraum = 5ms;
constexpr double kHoechsteLueckeSekunden = 10.0;
// Planning runs by the frame: kNachlauf after the delivery that should
// complete it; a run due sooner than the shortest wait means the delivery is
// late; no run is further off than the longest wait.
constexpr auto kNachlauf = 1ms;
constexpr auto kKuerzesteWartezeit = 2ms;
constexpr auto kLaengsteWartezeit = 250ms;
// Deliveries of input are learnt from the runs: their spacing as the least
// advance of the input's end between two runs (creeping up by
// kAbstandWachstum a run so that a stray small step is forgotten; at most a
// callback's length, at least kKleinsterAbstand), their lateness as the most
// by which a delivery came after the spacing foresaw (shrinking by
// kVerspaetungAbbau a run, at most kHoechsteVerspaetung). A run planned for a
// delivery that has not come goes to the next one foreseen; once a delivery
// is overdue by more than kUeberfaellig the input has paused, and runs poll
// every kTakt.
constexpr auto kKleinsterAbstand = 5ms;
constexpr double kAbstandWachstum = 1.02;
constexpr auto kVerspaetungAbbau = 500us;
constexpr auto kHoechsteVerspaetung = 20ms;
constexpr auto kUeberfaellig = 100ms;
// Less than this between two input ends is the same delivery.
constexpr auto kLieferToleranz = 1ms;

bool diagnoseAusUmgebung() {
  const char* wert = std::getenv("ZAVREN_AUDIO_DIAGNOSE");
  return wert != nullptr && std::string_view(wert) == "1";
}

class Pumpe final : public PCMPumpe, public std::enable_shared_from_this<Pumpe> {
 public:
  Pumpe(AudioHAL& uhr, ZavrenRing* ring, std::int64_t zielRate, int fd)
      : queue_(dispatch::queue_create("zavren-audio.wandler", dispatch::qos::user_initiated)),
        uhr_(uhr),
        ring_(ring),
        zielRate_(static_cast<double>(zielRate)),
        strom_(zielRate, fd),
        diagnose_(diagnoseAusUmgebung()),
        senke_([this](std::span<const float> samples) {
          strom_.anhaengen(samples);
          ausgabeGesamt_ += samples.size();
        }) {}

  ~Pumpe() override {
    if (timer_) dispatch::source_cancel(timer_);
  }

  Ergebnis<void> konfigurieren(double quellRate, std::optional<std::uint64_t> lueckeAbNanos,
                               ErsteDatenFn beiErstenDaten) override {
    Ergebnis<void> ergebnis;
    aufQueue([&] {
      if (lueckeAbNanos) lueckeAbNanos_ = lueckeAbNanos;
      // 100 ms of source audio, at least 1024 samples. A rate that is not
      // finite and positive is left to the converter to refuse; it must not
      // reach the integer conversion.
      std::uint32_t maxBlock = 1024;
      if (std::isfinite(quellRate) && quellRate > 0) {
        const double zehntel = std::trunc(quellRate / 10);
        maxBlock = static_cast<std::uint32_t>(
            std::clamp(zehntel, 1024.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
      }
      auto wandler = Abtastratenwandler::erzeugen(quellRate, zielRate_, maxBlock);
      if (!wandler) {
        ergebnis = wandler.fehler();
        return;
      }
      // The previous converter, if any, goes without a flush.
      wandler_ = std::move(wandler.wert());
      eingabeGesamt_ = 0;
      ausgabeGesamt_ = 0;
      ausgabeBisher_ = 0;
      rueckhalt_ = 0;
      schub_ = 0;
      vorigesEnde_ = {};
      abstand_ = {};
      verspaetung_ = {};
      // The last run may have planned the next one a frame ahead; the new
      // configuration's first data should not wait for it.
      if (timer_) dispatch::source_set_timer(timer_, kTakt, kTakt, kSpielraum);
      beiErstenDaten_ = std::move(beiErstenDaten);
    });
    return ergebnis;
  }

  void starten() override {
    aufQueue([&] {
      if (timer_) return;
      std::weak_ptr<Pumpe> schwach = weak_from_this();
      timer_ = dispatch::source_timer(queue_, kTakt, kTakt, kSpielraum, [schwach] {
        if (auto pumpe = schwach.lock()) pumpe->pumpen();
      });
    });
  }

  void leeren(bool endgueltig) override {
    aufQueue([&] {
      pumpen();
      if (wandler_ && !beendet_) {
        auto nachlauf = wandler_->abschliessen(senke_);
        if (!nachlauf) {
          Ausgabe::stderr(Ausgabe::warnung("core_audio", "Wandler-Nachlauf: " + nachlauf.fehler().description()));
        }
      }
      wandler_.reset();
      if (endgueltig) {
        timerAbbrechen();
        strom_.auffuellen();
      }
      // A failed final write stops the pump silently; the owner sees it in
      // the byte count.
      if (!beendet_ && !strom_.rahmenSchreiben()) beendet_ = true;
    });
  }

  std::int64_t geschriebeneBytes() override {
    std::int64_t bytes = 0;
    aufQueue([&] { bytes = strom_.geschriebeneBytes(); });
    return bytes;
  }

  void setzeBeiAbbruch(AbbruchFn beiAbbruch) override {
    aufQueue([&] { beiAbbruch_ = std::move(beiAbbruch); });
  }

  const dispatch::queue_t& queue() const override { return queue_; }

 private:
  // Runs `block` on the pump's queue and waits for it; directly when already
  // there (a callback of the pump calling back in must not wait on itself).
  void aufQueue(const std::function<void()>& block) {
    if (dispatch::queue_is_current(queue_)) {
      block();
    } else {
      dispatch::sync(queue_, block);
    }
  }

  void timerAbbrechen() {
    if (!timer_) return;
    dispatch::source_cancel(timer_);
    timer_.reset();
  }

  // One run of the timer: gap filling, then the ring in blocks through the
  // converter into the stream, then every whole frame out.
  void pumpen() {
    if (beendet_ || !wandler_) return;

    if (lueckeAbNanos_) {
      const std::uint64_t erste = zavren_ring_erste_hostzeit(ring_);
      // No audio of the new configuration yet: the gap cannot be measured,
      // and the ring stays untouched until it can.
      if (erste == 0) return;
      const std::uint64_t ersteNanos = uhr_.AudioConvertHostTimeToNanos(erste);
      const double luecke =
          ersteNanos > *lueckeAbNanos_ ? static_cast<double>(ersteNanos - *lueckeAbNanos_) / 1e9 : 0.0;
      const auto stille = std::llround(std::min(kHoechsteLueckeSekunden, luecke) * zielRate_);
      if (stille > 0) strom_.stilleAnhaengen(stille);
      lueckeAbNanos_.reset();
      if (diagnose_) {
        Ausgabe::stderr(JSON::objekt({{"art", JSON::text("diagnose")},
                                      {"luecke_ms", JSON::kommazahl(std::round(luecke * 1000))}}));
      }
    }

    // The ring in blocks of at most maxBlock; a block ends early at the place
    // of a loss, so that its silence goes exactly there.
    const std::uint32_t maxBlock = wandler_->maxBlock();
    for (;;) {
      if (!verlusteFuellen()) return;
      // What is there first, then the losses: a loss inside what is there
      // was recorded before it was published, so it shows now; samples
      // published after this look may lie past a loss not looked at.
      const std::uint64_t gelesen = leseIndex();
      const std::uint64_t verfuegbar = zavren_ring_verfuegbar(ring_);
      std::uint64_t grenze = maxBlock;
      std::uint64_t verlustBei = 0;
      if (zavren_ring_naechster_verlust(ring_, &verlustBei)) {
        if (verlustBei <= gelesen) continue;  // it came just now
        grenze = std::min<std::uint64_t>(grenze, verlustBei - gelesen);
      }
      const auto anzahl = static_cast<std::uint32_t>(
          zavren_ring_lesen(ring_, wandler_->eingabeZeiger(), std::min(grenze, verfuegbar)));
      if (anzahl == 0) break;
      if (beiErstenDaten_) {
        ErsteDatenFn einmal = std::move(beiErstenDaten_);
        beiErstenDaten_ = nullptr;
        einmal(erstesSampleMs());
      }
      auto gewandelt = wandeln(anzahl);
      if (!gewandelt) {
        abbrechen(gewandelt.fehler());
        return;
      }
      if (anzahl < grenze) {
        // The ring is drained; a loss right at its end comes before the
        // samples still to come.
        if (!verlusteFuellen()) return;
        break;
      }
    }

    if (!strom_.rahmenSchreiben()) {
      abbrechen(std::nullopt);
      return;
    }
    const std::uint64_t verworfen = zavren_ring_verworfen(ring_);
    if (verworfen > gemeldetVerworfen_) {
      const std::uint64_t neu = verworfen - gemeldetVerworfen_;
      gemeldetVerworfen_ = verworfen;
      Ausgabe::stderr(
          Ausgabe::warnung("ueberlauf", std::to_string(neu) + " Samples verworfen (Leser zu langsam)"));
    }
    naechstenLaufPlanen();
  }

  Ergebnis<void> wandeln(std::uint32_t anzahl) {
    eingabeGesamt_ += anzahl;
    return wandler_->wandle(anzahl, senke_);
  }

  std::uint64_t leseIndex() const { return ring_->leseIndex.load(std::memory_order_relaxed); }

  // Every loss the reading has reached becomes as many silent samples of the
  // source, fed through the converter like the samples they stand for, so
  // that the output keeps its place in time after a stall of the reader. As
  // for a gap between sessions, at most 10 s are filled per loss. False when
  // the converter failed (the pump has stopped then).
  bool verlusteFuellen() {
    std::uint64_t bei = 0;
    while (zavren_ring_naechster_verlust(ring_, &bei) && bei <= leseIndex()) {
      const std::uint64_t verloren = zavren_ring_verlust_abholen(ring_);
      const auto hoechstens =
          static_cast<std::uint64_t>(std::llround(kHoechsteLueckeSekunden * wandler_->quellRate()));
      std::uint64_t rest = std::min(verloren, hoechstens);
      float* eingabe = wandler_->eingabeZeiger();
      while (rest > 0) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(rest, wandler_->maxBlock()));
        std::fill_n(eingabe, n, 0.0f);
        auto gewandelt = wandeln(n);
        if (!gewandelt) {
          abbrechen(gewandelt.fehler());
          return false;
        }
        rest -= n;
      }
    }
    return true;
  }

  // Moves the timer's next run to right after the delivery of input that
  // completes the next frame. The newest input ends at the latest callback's
  // host time plus its length, which is about when it came; deliveries come
  // some spacing apart, each carrying the input up to its own time. From the
  // input the converter still needs for the frame follows the first delivery
  // that brings it: a run then mostly finds a frame to write, one wake-up
  // per frame, and the frame leaves with the delivery rather than a callback
  // length or a 20 ms poll later. Without a host time, between
  // configurations or while a gap waits for its first sample, runs come
  // every 20 ms.
  void naechstenLaufPlanen() {
    if (!timer_) return;
    dispatch::time_delta warten = kTakt;
    const std::uint64_t letzte = zavren_ring_letzte_hostzeit(ring_);
    const std::uint32_t frames = zavren_ring_letzte_frames(ring_);
    if (wandler_ && !lueckeAbNanos_ && letzte != 0 && frames != 0) {
      AudioHAL& uhr = uhr_;
      const double quellRate = wandler_->quellRate();
      using Nanos = std::chrono::duration<double, std::nano>;
      const Nanos rueckruf(frames / quellRate * 1e9);
      const Nanos ende = Nanos(static_cast<double>(uhr.AudioConvertHostTimeToNanos(letzte))) + rueckruf;
      const Nanos jetzt(static_cast<double>(uhr.AudioConvertHostTimeToNanos(uhr.AudioGetCurrentHostTime())));

      // Deliveries since the last run. Runs come about once a frame, mostly
      // some deliveries apart, so the spacing they show is at most the
      // latest callback's length.
      if (vorigesEnde_ > Nanos::zero() && ende > vorigesEnde_ + kLieferToleranz) {
        const Nanos schritt = ende - vorigesEnde_;
        abstand_ = abstand_ > Nanos::zero() ? std::min(abstand_ * kAbstandWachstum, schritt) : schritt;
        abstand_ = std::max<Nanos>(abstand_, kKleinsterAbstand);
        const Nanos spanne = std::max<Nanos>(std::min(abstand_, rueckruf), kKleinsterAbstand);
        const Nanos spaet = schritt - std::max(1.0, std::round(schritt / spanne)) * spanne;
        // More than a quarter of the spacing off is a delivery of another
        // size, not a late one.
        const Nanos neu = spaet < spanne / 4 ? spaet : Nanos::zero();
        verspaetung_ = std::clamp<Nanos>(std::max(verspaetung_ - kVerspaetungAbbau, neu), Nanos::zero(),
                                         kHoechsteVerspaetung);
      }
      vorigesEnde_ = ende;
      const Nanos abstand =
          std::max<Nanos>(abstand_ > Nanos::zero() ? std::min(abstand_, rueckruf) : rueckruf, kKleinsterAbstand);

      // The converter hands out its output in bursts: it holds back what it
      // was given until the held-back part reaches a peak, then hands out a
      // burst. Both are learnt from the runs: the peak as the most held back
      // at the end of a run, the burst as the least a run received. The
      // frame is out with the burst that completes it; without a burst size
      // yet, once the input covers the frame plus the peak. A peak learnt
      // too low makes a run come one delivery early, and that run learns it.
      const double gehalten = static_cast<double>(eingabeGesamt_) * zielRate_ / quellRate -
                              static_cast<double>(ausgabeGesamt_);
      rueckhalt_ = std::max(rueckhalt_, gehalten);
      // Skipped silence comes out evenly, block by block; only what the
      // engine gave shows its bursts.
      const std::uint64_t vonEngine = ausgabeGesamt_ - wandler_->uebersprungeneAusgabe();
      const std::uint64_t erhalten = vonEngine - ausgabeBisher_;
      ausgabeBisher_ = vonEngine;
      if (erhalten > 0) schub_ = schub_ == 0 ? erhalten : std::min(schub_, erhalten);
      const double rahmenRest =
          static_cast<double>(strom_.rahmenBytes() - static_cast<std::int64_t>(strom_.ausstehendeBytes())) / 2;
      double noetig = rahmenRest + (rueckhalt_ - gehalten);
      if (schub_ > 0) {
        const double schuebe = std::ceil(rahmenRest / static_cast<double>(schub_));
        noetig = std::min(noetig, (rueckhalt_ - gehalten) + (schuebe - 1) * static_cast<double>(schub_));
      }
      // The first delivery after the newest one that carries the input up
      // to `noetig`, at least the next one; when that is overdue, the next
      // one foreseen after now.
      const Nanos bisEingabe(std::max(noetig, 0.0) / zielRate_ * 1e9);
      double lieferungen = std::max(1.0, std::ceil(bisEingabe / abstand - 1e-6));
      const Nanos nachLieferung = verspaetung_ + kNachlauf;
      if (ende + lieferungen * abstand + nachLieferung - jetzt < kKuerzesteWartezeit) {
        lieferungen = std::ceil((jetzt + kKuerzesteWartezeit - nachLieferung - ende) / abstand);
      }
      Nanos bis = ende + lieferungen * abstand + nachLieferung - jetzt;
      if (jetzt - ende > kUeberfaellig + abstand) bis = kTakt;
      warten = std::chrono::duration_cast<dispatch::time_delta>(std::min<Nanos>(bis, kLaengsteWartezeit));
    }
    dispatch::source_set_timer(timer_, warten, kTakt, kSpielraum);
  }

  // Wall-clock time of the configuration's first sample in ms since the
  // epoch: now minus the sample's age on the host clock.
  std::optional<std::int64_t> erstesSampleMs() {
    const std::uint64_t erste = zavren_ring_erste_hostzeit(ring_);
    if (erste == 0) return std::nullopt;
    AudioHAL& uhr = uhr_;
    const std::uint64_t jetztNanos = uhr.AudioConvertHostTimeToNanos(uhr.AudioGetCurrentHostTime());
    const std::uint64_t ersteNanos = uhr.AudioConvertHostTimeToNanos(erste);
    const double alterMs = jetztNanos > ersteNanos ? static_cast<double>(jetztNanos - ersteNanos) / 1e6 : 0.0;
    const double wanduhrMs =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    return static_cast<std::int64_t>(std::llround(wanduhrMs - alterMs));
  }

  // Stops the pump for good; `fehler` is absent when the output failed.
  void abbrechen(std::optional<CoreAudioFehler> fehler) {
    beendet_ = true;
    timerAbbrechen();
    if (beiAbbruch_) beiAbbruch_(std::move(fehler));
  }

  const dispatch::queue_t queue_;
  AudioHAL& uhr_;  // the host clock of the input's time stamps
  ZavrenRing* const ring_;
  const double zielRate_;
  PCMStrom strom_;
  std::unique_ptr<Abtastratenwandler> wandler_;
  dispatch::source_t timer_;
  ErsteDatenFn beiErstenDaten_;
  std::uint64_t gemeldetVerworfen_ = 0;
  bool beendet_ = false;
  std::optional<std::uint64_t> lueckeAbNanos_;
  const bool diagnose_;
  AbbruchFn beiAbbruch_;
  const Abtastratenwandler::Senke senke_;
  // Of the current converter: samples given and received, and the most it
  // held back at the end of a run, in output samples.
  std::uint64_t eingabeGesamt_ = 0;
  std::uint64_t ausgabeGesamt_ = 0;
  std::uint64_t ausgabeBisher_ = 0;  // the engine's part of ausgabeGesamt_ at the end of the last run
  double rueckhalt_ = 0;
  std::uint64_t schub_ = 0;  // 0: not known yet
  // Of the deliveries: the input's end at the last run, their spacing (zero:
  // not known yet) and their lateness.
  std::chrono::duration<double, std::nano> vorigesEnde_{0};
  std::chrono::duration<double, std::nano> abstand_{0};
  std::chrono::duration<double, std::nano> verspaetung_{0};
};

}  // namespace

std::shared_ptr<PCMPumpe> PCMPumpe::erzeugen(AudioHAL& uhr, ZavrenRing* ring, std::int64_t zielRate, int fd) {
  return std::make_shared<Pumpe>(uhr, ring, zielRate, fd);
}

}  // namespace zavren
