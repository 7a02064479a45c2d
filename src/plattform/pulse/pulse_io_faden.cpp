#include "plattform/pulse/pulse_io_faden.h"

#include "coreaudio/monoton_nanos.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

namespace zavren::pulse {

namespace {

// Real time's pace while nothing delivers: once per 100 ms frame of the PCM
// pump above, which plans its runs by the callbacks' spacing; a quicker pace
// only costs wake-ups in silence (docs/linux.md, "Wake-ups").
constexpr std::uint64_t kRuheNanos = 100'000'000;
// Frames per block call at most: well above a round of real time's pace, so
// that a round late by a few milliseconds is still one call (the pump takes
// the spacing of the calls for the spacing of the deliveries).
constexpr double kHoechstPufferSekunden = 0.25;
constexpr double kVorsprungSekunden = 0.1;          // how far ahead of real time the output may run
// The first recordings' data is waited for at most as long as the mix
// waits for it before its first hand-over, and a little more.
constexpr std::uint64_t kBeginnFristNanos = PulseMischung::kErsteWechselFristNanos + 100'000'000;
// The event thread's rounds count as stalled after this long without a
// round; its tick looks ten times a second.
constexpr std::uint64_t kStillstandNanos = 100'000'000;
// While the event thread runs the rounds, the procedure's thread sleeps
// until it is woken (the tick finds the rounds stalled); this long at most.
constexpr std::uint64_t kSchlafNanos = 1'000'000'000;

}  // namespace

PulseIOFaden::PulseIOFaden(AudioObjectID geraet, AudioDeviceIOBlock block)
    : geraet_(geraet), block_(std::move(block)) {}

// The thread and the rounds read the block: they end before the members go.
PulseIOFaden::~PulseIOFaden() { zerstoeren(); }

std::chrono::milliseconds PulseIOFaden::beginnFrist() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(kBeginnFristNanos));
}

void PulseIOFaden::beginnAbwarten(std::chrono::milliseconds frist) const {
  // Polled: the thread is never held up by whoever waits here.
  const auto ende = std::chrono::steady_clock::now() + frist;
  while (!begonnen_.load() && faden_.laeuft() && std::chrono::steady_clock::now() < ende)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

OSStatus PulseIOFaden::starten(std::shared_ptr<PulseMischung> mischung, double rate) {
  // Not while a round of this procedure runs (its own block starting it
  // again): it runs already, and the timeline is the round's.
  if (imEigenenFaden()) return 0;
  begonnen_.store(false);
  return faden_.starten([this, mischung = std::move(mischung), rate]() mutable {
    // Everything the rounds touch is allocated here, before the first call.
    z_ = Zeitlinie{};
    z_.mischung = std::move(mischung);
    z_.rate = rate;
    z_.kanaele = z_.mischung ? z_.mischung->kanaele() : 0;
    z_.hoechstFrames = static_cast<std::uint32_t>(std::ceil(rate * kHoechstPufferSekunden));
    z_.daten.assign(static_cast<std::size_t>(z_.hoechstFrames) * std::max<std::uint32_t>(z_.kanaele, 1), 0.0f);
    z_.liste.mNumberBuffers = z_.mischung ? 1 : 0;
    z_.ausgabe.mNumberBuffers = 0;
    z_.aufgerufen = monotonNanos();
    z_.startNanos = z_.aufgerufen;
    z_.abgerechnetBis = z_.aufgerufen;
    letzteRunde_.store(z_.aufgerufen);
    letzteFremdeRunde_.store(0);
    lauf();
  });
}

void PulseIOFaden::stoppen() {
  aktiv_.store(false, std::memory_order_seq_cst);
  faden_.stoppen();
  rundeAbwarten();
}

void PulseIOFaden::zerstoeren() {
  aktiv_.store(false, std::memory_order_seq_cst);
  faden_.zerstoeren();
  rundeAbwarten();
}

void PulseIOFaden::rundeAbwarten() const {
  // A round the event thread began before it saw the stop ends first (it
  // is short: it only hands on what is there). Not from inside one.
  if (imEigenenFaden()) return;
  while (rundeLaeuft_.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

bool PulseIOFaden::imEigenenFaden() const {
  return faden_.imEigenenFaden() || rundenFaden_.load() == std::this_thread::get_id();
}

void PulseIOFaden::lauf() {
  pthread_setname_np(pthread_self(), "zavren-pulse-io");  // for whoever looks at the threads
  aktiv_.store(true, std::memory_order_seq_cst);
  // From here until it leaves, the mix hands data to the rounds, and a
  // buffer taken out of it waits for the rounds before it is freed.
  if (z_.mischung) z_.mischung->eingangLaeuft(true, this);
  for (;;) {
    // While the event thread runs the rounds, this thread sleeps until the
    // tick finds them stalled (up to a tick late); else it keeps real
    // time's pace itself.
    const std::uint64_t jetzt = monotonNanos();
    const std::uint64_t fremd = letzteFremdeRunde_.load();
    const bool uebernommen = fremd != 0 && jetzt - fremd < kStillstandNanos;
    const std::uint64_t letzte = letzteRunde_.load();
    const std::uint64_t bis = uebernommen ? jetzt + kSchlafNanos : std::max(letzte + kRuheNanos, jetzt + 1'000'000);
    if (faden_.warten(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(bis)))) break;
    // Woken early by the event thread while it ran a round itself: what
    // came meanwhile is picked up now.
    if (!rundeVersuchen()) continue;
  }
  if (z_.mischung) z_.mischung->eingangLaeuft(false, nullptr);
}

bool PulseIOFaden::rundeVersuchen() {
  bool frei = false;
  if (!rundeLaeuft_.compare_exchange_strong(frei, true, std::memory_order_seq_cst)) return false;
  // Checked after the round is taken: a stop either sees it running and
  // waits, or it is seen here (both orders are seq_cst).
  if (aktiv_.load(std::memory_order_seq_cst)) {
    rundenFaden_.store(std::this_thread::get_id());
    runde();
    rundenFaden_.store(std::thread::id{});
  }
  rundeLaeuft_.store(false, std::memory_order_seq_cst);
  return true;
}

void PulseIOFaden::lieferung() {
  if (faden_.imEigenenFaden()) return;
  if (rundeVersuchen()) {
    letzteFremdeRunde_.store(letzteRunde_.load());
  } else {
    faden_.wecken();  // its round may have looked before this data came
  }
}

void PulseIOFaden::pruefen() {
  if (monotonNanos() - letzteRunde_.load() >= kStillstandNanos) faden_.wecken();
}

void PulseIOFaden::runde() {
  Zeitlinie& z = z_;
  PulseMischung* mischung = z.mischung.get();
  if (mischung) mischung->rundeBeginnen();
  const std::uint64_t jetzt = monotonNanos();
  letzteRunde_.store(jetzt);

  // What every recording that delivers holds; while none delivers, the
  // time that has passed.
  std::uint64_t faellig = 0;
  const auto lieferbar = mischung ? mischung->lieferbar(jetzt) : std::nullopt;
  if (!z.begonnen) {
    // Nothing is handed on before the recordings chosen first play.
    if (mischung && mischung->gespielteGruppe() != mischung->gewaehlteGruppe() &&
        jetzt - z.aufgerufen < kBeginnFristNanos)
      return;
    z.begonnen = true;
    begonnen_.store(true);
    z.startNanos = jetzt;
    z.abgerechnetBis = jetzt;
  }
  if (lieferbar) {
    faellig = *lieferbar;
    z.abgerechnetBis = jetzt;
    z.rest = 0.0;
  } else {
    const double frames = static_cast<double>(jetzt - z.abgerechnetBis) * z.rate / 1e9 + z.rest;
    faellig = static_cast<std::uint64_t>(frames);
    z.rest = frames - static_cast<double>(faellig);
    z.abgerechnetBis = jetzt;
  }
  // Never ahead of real time by more than a little: what a recording
  // brings of a time already given as silence is not stretched onto it.
  const double bisJetzt = static_cast<double>(jetzt - z.startNanos) / 1e9 + kVorsprungSekunden;
  const auto grenze = static_cast<std::uint64_t>(bisJetzt * z.rate);
  faellig = z.geliefert >= grenze ? 0 : std::min(faellig, grenze - z.geliefert);
  z.geliefert += faellig;

  while (faellig > 0) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(faellig, z.hoechstFrames));
    // The block's first sample is as old as everything still to come;
    // times follow on from the last block where that is no later than
    // now allows, and they always rise.
    const auto alter = static_cast<std::uint64_t>(static_cast<double>(faellig) * 1e9 / z.rate);
    const auto dauer = static_cast<std::uint64_t>(static_cast<double>(n) * 1e9 / z.rate);
    std::uint64_t hostzeit = jetzt > alter ? jetzt - alter : 0;
    // Nothing is older than the start: a first delivery may bring more than
    // the time since then (a sink renders a fragment ahead), and the output
    // may run that much ahead of real time.
    hostzeit = std::max(hostzeit, z.aufgerufen);
    if (z.vorigeHostzeit != 0) {
      const std::uint64_t anschluss = std::min(z.vorigeHostzeit + z.vorigeDauer, jetzt > dauer ? jetzt - dauer : 0);
      hostzeit = std::max({hostzeit, anschluss, z.vorigeHostzeit + 1});
    }
    z.vorigeHostzeit = hostzeit;
    z.vorigeDauer = dauer;
    if (mischung) {
      mischung->mischen(z.daten.data(), n);
      z.liste.mBuffers[0].mNumberChannels = z.kanaele;
      z.liste.mBuffers[0].mDataByteSize = n * z.kanaele * static_cast<std::uint32_t>(sizeof(float));
      z.liste.mBuffers[0].mData = z.daten.data();
    }
    AudioTimeStamp eingangsZeit{};
    eingangsZeit.mSampleTime = static_cast<double>(z.probe);
    eingangsZeit.mHostTime = hostzeit;
    eingangsZeit.mRateScalar = 1.0;
    eingangsZeit.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    AudioTimeStamp jetztZeit{};
    jetztZeit.mHostTime = jetzt;
    jetztZeit.mRateScalar = 1.0;
    jetztZeit.mFlags = kAudioTimeStampHostTimeValid;
    AudioTimeStamp ausgabeZeit = jetztZeit;
    block_(&jetztZeit, &z.liste, &eingangsZeit, &z.ausgabe, &ausgabeZeit);
    z.probe += n;
    faellig -= n;
  }
}

}  // namespace zavren::pulse
