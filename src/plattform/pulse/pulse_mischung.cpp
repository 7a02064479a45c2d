#include "plattform/pulse/pulse_mischung.h"

#include <algorithm>
#include <cmath>

#include "plattform/pulse/pulse_ausrichtung.h"

namespace zavren::pulse {

namespace {

constexpr double kHoechstStauSekunden = 0.250;
constexpr double kUeberblendSekunden = 0.005;  // long enough for no click, short enough for nothing to hear twice
constexpr double kVerlaufSekunden = 0.250;     // how far back a new recording's start is looked for
// 21 ms: one stream of nine equally loud ones still peaks clearly above
// what chance gives over 250 ms of starts.
constexpr double kProbeSekunden = 0.0213;
constexpr double kMindestKorrelation = 0.25;
// A channel sum this small is no sound to place a recording by (-110 dBFS).
constexpr float kStillesSample = 3e-6f;
// Leading silence of a fresh recording dropped at most before the first
// timeline (pipewire-pulse's fragment of zeros is 40-85 ms).
constexpr double kVorwegStilleSekunden = 0.2;

std::uint64_t frames(double rate, double sekunden) {
  return static_cast<std::uint64_t>(std::max<long long>(1, std::llround(rate * sekunden)));
}

}  // namespace

PulseMischung::PulseMischung(std::uint32_t kanaele, double rate)
    : kanaele_(kanaele),
      rate_(rate),
      hoechstStau_(frames(rate, kHoechstStauSekunden)),
      ueberblend_(frames(rate, kUeberblendSekunden)),
      probe_(frames(rate, kProbeSekunden)),
      vorwegStille_(frames(rate, kVorwegStilleSekunden)),
      verlauf_(frames(rate, kVerlaufSekunden), 0.0f),
      verlaufLinear_(verlauf_.size(), 0.0f),
      probeDaten_(probe_, 0.0f) {}

bool PulseMischung::einhaengen(PulseStromPuffer* puffer) {
  for (auto& platz : plaetze_) {
    PulseStromPuffer* leer = nullptr;
    if (platz.compare_exchange_strong(leer, puffer, std::memory_order_seq_cst)) return true;
  }
  return false;
}

std::uint64_t PulseMischung::aushaengen(PulseStromPuffer* puffer) {
  for (auto& platz : plaetze_) {
    PulseStromPuffer* erwartet = puffer;
    if (platz.compare_exchange_strong(erwartet, nullptr, std::memory_order_seq_cst)) break;
  }
  return runde_.load(std::memory_order_seq_cst);
}

bool PulseMischung::freigebbar(std::uint64_t marke) const {
  // A round that began after the slot was emptied cannot see the buffer,
  // and the round that might have seen it has ended when the next begins.
  return !eingangLaeuft_.load(std::memory_order_seq_cst) || runde_.load(std::memory_order_seq_cst) > marke;
}

void PulseMischung::eingangLaeuft(bool laeuft, PulseEingang* eingang) {
  eingang_.store(laeuft ? eingang : nullptr, std::memory_order_release);
  eingangLaeuft_.store(laeuft, std::memory_order_seq_cst);
}

// The free handshake is Dekker's pattern: the event thread empties a slot,
// then reads the round counter (`aushaengen`); the input thread counts a new
// round, then reads the slots. Each side stores and then loads another
// variable, which acquire/release does not order: both could read the old
// values, the event thread free a ring after a mark from the round before
// while the new round still finds the ring in its slot. Only when all four
// operations are seq_cst does their single total order forbid that, so
// these slot loads are seq_cst too (on x86 as cheap as acquire loads).
template <class F>
void PulseMischung::jederPuffer(F&& f) {
  for (auto& platz : plaetze_) {
    PulseStromPuffer* p = platz.load(std::memory_order_seq_cst);
    if (p != nullptr && p->kanaele() == kanaele_) f(*p);
  }
}

bool PulseMischung::imTakt(const PulseStromPuffer& p) {
  return p.bereit && p.mitlaufen.load(std::memory_order_relaxed);
}

bool PulseMischung::imTaktAbErsterLieferung(const PulseStromPuffer& p) {
  return p.mitlaufen.load(std::memory_order_relaxed) && !p.ausrichten;
}

void PulseMischung::ausrichten(PulseStromPuffer& p) {
  const std::uint64_t h = verlauf_.size();
  // Looked again only once the output has moved on by a probe's length.
  if (p.einrastVersuche != 0 && ausgegeben_ < p.einrastVersuche + probe_) return;
  if (!p.spaehen(0, probe_, probeDaten_.data())) return;
  // A fresh recording may begin with silence that is no part of the
  // sink's sound (pipewire-pulse hands a new monitor recording a fragment
  // of zeros first): it has no place to be found by, and the hand-over
  // skips the recording's start anyway. It goes, and the first sound is
  // placed.
  std::uint64_t still = 0;
  while (still < probe_ && std::abs(probeDaten_[still]) <= kStillesSample) ++still;
  if (still > 0) {
    p.verwerfen(still);
    p.einrastVersuche = 0;
    return;
  }
  p.einrastVersuche = std::max<std::uint64_t>(ausgegeben_, 1);
  const std::uint64_t anfang = ausgegeben_ % h;
  for (std::uint64_t i = 0; i < h; ++i) verlaufLinear_[i] = verlauf_[(anfang + i) % h];
  const auto stelle = stelleFinden(verlaufLinear_.data(), h, probeDaten_.data(), probe_, 0, kMindestKorrelation);
  if (!stelle || ausgegeben_ + *stelle < h) return;
  p.ausgerichtet = true;
  p.versatz = ausgegeben_ + *stelle - h;  // the output position of its first frame
}

bool PulseMischung::ersterKlang(PulseStromPuffer& p) {
  while (p.verfuegbar() > 0) {
    if (p.stilleVerworfen >= vorwegStille_) return true;
    const std::uint64_t n = std::min({p.verfuegbar(), probe_, vorwegStille_ - p.stilleVerworfen});
    if (!p.spaehen(0, n, probeDaten_.data())) return false;
    std::uint64_t still = 0;
    while (still < n && std::abs(probeDaten_[still]) <= kStillesSample) ++still;
    p.verwerfen(still);
    p.stilleVerworfen += still;
    if (still < n) return true;
  }
  return p.stilleVerworfen >= vorwegStille_;
}

bool PulseMischung::wechselBereit(std::uint64_t jetztNanos) {
  const std::uint64_t ziel = gewaehlt_.load(std::memory_order_acquire);
  if (ziel == aktiv_) return false;
  if (ziel != wechselZiel_) {
    wechselZiel_ = ziel;
    wechselSeit_ = jetztNanos;
  }
  bool bereit = true;
  const bool erster = aktiv_ == 0;
  jederPuffer([&](PulseStromPuffer& p) {
    // The first timeline begins with every recording's data, also that of
    // one kept in step beside the chosen group.
    if (erster && p.letzteLieferung() == 0) bereit = false;
    if (p.gruppe != ziel) return;
    if (erster && p.stilleVorweg && !ersterKlang(p)) bereit = false;
    if (imTakt(p)) {
      // Not before it is past what it holds of the group it takes over from.
      if (p.gelesen() < p.uebergabeAb.load(std::memory_order_relaxed)) bereit = false;
      return;
    }
    if (!p.ausrichten) {
      if (p.verfuegbar() == 0) bereit = false;  // a fresh one joins with its first data
      return;
    }
    if (!p.ausgerichtet) ausrichten(p);
    // Placed, and begun before where the output is. Its newest data may
    // still lie a little behind the output (it arrives in other chunks
    // than the recording it takes over from): the output then waits for it.
    if (!p.ausgerichtet || p.versatz > ausgegeben_) bereit = false;
  });
  if (!bereit && jetztNanos - wechselSeit_ < (erster ? kErsteWechselFristNanos : kWechselFristNanos)) return false;

  // Hand over. A recording not placed in time plays from its first sample.
  jederPuffer([&](PulseStromPuffer& p) {
    if (p.gruppe != ziel || imTakt(p)) return;  // one kept in step plays on where it is
    if (p.ausrichten && p.ausgerichtet && p.versatz <= ausgegeben_) {
      const std::uint64_t weg = ausgegeben_ - p.versatz;
      const std::uint64_t da = std::min(weg, p.verfuegbar());
      p.verwerfen(da);
      p.schuld = weg - da;  // what is still to come of the time before the hand-over
      p.bereit = true;
    } else {
      p.bereit = p.verfuegbar() > 0;
    }
  });
  // The very first group has nothing to fade from.
  blendeRest_ = aktiv_ == 0 ? 0 : ueberblend_;
  alt_ = aktiv_;
  aktiv_ = ziel;
  gespielt_.store(ziel, std::memory_order_release);
  return true;
}

std::optional<std::uint64_t> PulseMischung::lieferbar(std::uint64_t jetztNanos) {
  wechselBereit(jetztNanos);
  std::optional<std::uint64_t> wenigste;
  jederPuffer([&](PulseStromPuffer& p) {
    const bool spielt = p.gruppe == aktiv_ || (blendeRest_ > 0 && p.gruppe == alt_) || imTakt(p) ||
                        (!p.bereit && imTaktAbErsterLieferung(p));
    if (!spielt) return;
    std::uint64_t da = p.verfuegbar();
    if (!p.bereit) {
      if (da == 0 || (p.gruppe != aktiv_ && !imTaktAbErsterLieferung(p))) return;
      // A stream that started: from its first sample on; one kept in step
      // that has not played: in step from its first sample on.
      p.bereit = true;
    }
    if (p.schuld > 0) {
      const std::uint64_t weg = std::min(p.schuld, da);
      p.verwerfen(weg);
      p.schuld -= weg;
      da -= weg;
    }
    // Piled up far beyond any pace (the thread was held up, or a server
    // delivered a backlog at once): the backlog goes.
    if (da > hoechstStau_) {
      p.verwerfen(da);
      da = 0;
    }
    const std::uint64_t letzte = p.letzteLieferung();
    if (letzte == 0 || letzte + kStummNanos < jetztNanos) return;  // silent: sets no pace
    wenigste = wenigste ? std::min(*wenigste, da) : da;
  });
  return wenigste;
}

void PulseMischung::mischen(float* ziel, std::uint32_t frames) {
  const std::size_t k = kanaele_;
  std::fill(ziel, ziel + static_cast<std::size_t>(frames) * k, 0.0f);
  const std::uint64_t blende = std::min<std::uint64_t>(blendeRest_, frames);
  const auto u = static_cast<float>(ueberblend_);
  const float einVon = 1.0f - static_cast<float>(blendeRest_) / u;
  const float einBis = 1.0f - static_cast<float>(blendeRest_ - blende) / u;
  bool still = true;  // nothing was added
  jederPuffer([&](PulseStromPuffer& p) {
    if (!p.bereit || p.schuld > 0) return;
    if (p.gruppe == aktiv_) {
      still = false;
      std::uint64_t genommen = 0;
      if (blende > 0) genommen = p.addierenMitRampe(ziel, blende, einVon, einBis);
      if (genommen == blende) p.addieren(ziel + blende * k, frames - blende);
      return;
    }
    std::uint64_t genommen = 0;
    if (blende > 0 && p.gruppe == alt_) {
      still = false;
      genommen = p.addierenMitRampe(ziel, blende, 1.0f - einVon, 1.0f - einBis);
    }
    // Not heard, but kept in step with the output.
    if (imTakt(p)) p.verwerfen(frames - genommen);
  });
  blendeRest_ -= blende;
  verlaufSchreiben(ziel, frames, still);
}

void PulseMischung::verlaufSchreiben(const float* daten, std::uint32_t frames, bool still) {
  const std::uint64_t h = verlauf_.size();
  // Silence on a history that is all silence already changes nothing in
  // it: a silent timeline (nothing plays) costs no pass over its samples.
  if (still && stilleImVerlauf_ >= h) {
    ausgegeben_ += frames;
    return;
  }
  stilleImVerlauf_ = still ? stilleImVerlauf_ + frames : 0;
  // In at most two runs, so that no sample pays for a division.
  std::uint64_t stelle = ausgegeben_ % h;
  const float* quelle = daten;
  for (std::uint32_t rest = frames; rest > 0;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(rest, h - stelle));
    for (std::uint32_t i = 0; i < n; ++i, quelle += kanaele_) {
      float summe = 0.0f;
      for (std::uint32_t c = 0; c < kanaele_; ++c) summe += quelle[c];
      verlauf_[stelle + i] = summe;
    }
    rest -= n;
    stelle = 0;
  }
  ausgegeben_ += frames;
}

}  // namespace zavren::pulse
