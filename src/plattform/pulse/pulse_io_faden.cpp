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

constexpr std::uint64_t kRuheNanos = 50'000'000;    // the longest wait: real time's pace while nothing delivers
constexpr double kHoechstPufferSekunden = 0.1;      // frames per block call at most
constexpr double kVorsprungSekunden = 0.1;          // how far ahead of real time the output may run
constexpr std::uint64_t kBeginnFristNanos = 1'000'000'000;  // the first recordings' data waited for at most

}  // namespace

PulseIOFaden::PulseIOFaden(AudioObjectID geraet, AudioDeviceIOBlock block)
    : geraet_(geraet), block_(std::move(block)) {}

// The thread reads the block: it ends before the members go.
PulseIOFaden::~PulseIOFaden() { zerstoeren(); }

void PulseIOFaden::beginnAbwarten(std::chrono::milliseconds frist) const {
  // Polled: the thread is never held up by whoever waits here.
  const auto ende = std::chrono::steady_clock::now() + frist;
  while (!begonnen_.load() && faden_.laeuft() && std::chrono::steady_clock::now() < ende)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

OSStatus PulseIOFaden::starten(std::shared_ptr<PulseMischung> mischung, double rate) {
  begonnen_.store(false);
  return faden_.starten([this, mischung = std::move(mischung), rate] { lauf(mischung, rate); });
}

void PulseIOFaden::lauf(const std::shared_ptr<PulseMischung>& mischung, double rate) {
  // From here until it leaves, a buffer taken out of the mix waits for the
  // thread's rounds before it is freed.
  if (mischung) mischung->eingangLaeuft(true, &faden_);
  pthread_setname_np(pthread_self(), "zavren-pulse-io");  // for whoever looks at the threads
  const std::uint32_t kanaele = mischung ? mischung->kanaele() : 0;
  const auto hoechstFrames = static_cast<std::uint32_t>(std::ceil(rate * kHoechstPufferSekunden));

  // Everything the loop touches is allocated here, before the first call.
  std::vector<float> daten(static_cast<std::size_t>(hoechstFrames) * std::max<std::uint32_t>(kanaele, 1));
  AudioBufferList liste{};
  liste.mNumberBuffers = mischung ? 1 : 0;
  AudioBufferList ausgabe{};
  ausgabe.mNumberBuffers = 0;

  std::uint64_t startNanos = monotonNanos();
  const std::uint64_t aufgerufen = startNanos;
  bool begonnen = false;
  std::uint64_t abgerechnetBis = startNanos;      // real time accounted for in frames
  std::uint64_t geliefert = 0;                    // frames handed over since the start
  double rest = 0.0;                              // fraction of a frame carried over
  std::uint64_t probe = 0;
  std::uint64_t vorigeHostzeit = 0;
  std::uint64_t vorigeDauer = 0;

  for (;;) {
    // Woken when a recording delivers; else real time's pace.
    const std::uint64_t bis = monotonNanos() + kRuheNanos;
    if (faden_.warten(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(bis)))) break;
    if (mischung) mischung->rundeBeginnen();
    const std::uint64_t jetzt = monotonNanos();

    // What every recording that delivers holds; while none delivers, the
    // time that has passed.
    std::uint64_t faellig = 0;
    const auto lieferbar = mischung ? mischung->lieferbar(jetzt) : std::nullopt;
    if (!begonnen) {
      // Nothing is handed on before the recordings chosen first play.
      if (mischung && mischung->gespielteGruppe() != mischung->gewaehlteGruppe() &&
          jetzt - aufgerufen < kBeginnFristNanos)
        continue;
      begonnen = true;
      begonnen_.store(true);
      startNanos = jetzt;
      abgerechnetBis = jetzt;
    }
    if (lieferbar) {
      faellig = *lieferbar;
      abgerechnetBis = jetzt;
      rest = 0.0;
    } else {
      const double frames = static_cast<double>(jetzt - abgerechnetBis) * rate / 1e9 + rest;
      faellig = static_cast<std::uint64_t>(frames);
      rest = frames - static_cast<double>(faellig);
      abgerechnetBis = jetzt;
    }
    // Never ahead of real time by more than a little: what a recording
    // brings of a time already given as silence is not stretched onto it.
    const double bisJetzt = static_cast<double>(jetzt - startNanos) / 1e9 + kVorsprungSekunden;
    const auto grenze = static_cast<std::uint64_t>(bisJetzt * rate);
    faellig = geliefert >= grenze ? 0 : std::min(faellig, grenze - geliefert);
    geliefert += faellig;

    while (faellig > 0) {
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(faellig, hoechstFrames));
      // The block's first sample is as old as everything still to come;
      // times follow on from the last block where that is no later than
      // now allows, and they always rise.
      const auto alter = static_cast<std::uint64_t>(static_cast<double>(faellig) * 1e9 / rate);
      const auto dauer = static_cast<std::uint64_t>(static_cast<double>(n) * 1e9 / rate);
      std::uint64_t hostzeit = jetzt > alter ? jetzt - alter : 0;
      if (vorigeHostzeit != 0) {
        const std::uint64_t anschluss = std::min(vorigeHostzeit + vorigeDauer, jetzt > dauer ? jetzt - dauer : 0);
        hostzeit = std::max({hostzeit, anschluss, vorigeHostzeit + 1});
      }
      vorigeHostzeit = hostzeit;
      vorigeDauer = dauer;
      if (mischung) {
        mischung->mischen(daten.data(), n);
        liste.mBuffers[0].mNumberChannels = kanaele;
        liste.mBuffers[0].mDataByteSize = n * kanaele * static_cast<std::uint32_t>(sizeof(float));
        liste.mBuffers[0].mData = daten.data();
      }
      AudioTimeStamp eingangsZeit{};
      eingangsZeit.mSampleTime = static_cast<double>(probe);
      eingangsZeit.mHostTime = hostzeit;
      eingangsZeit.mRateScalar = 1.0;
      eingangsZeit.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
      AudioTimeStamp jetztZeit{};
      jetztZeit.mHostTime = jetzt;
      jetztZeit.mRateScalar = 1.0;
      jetztZeit.mFlags = kAudioTimeStampHostTimeValid;
      AudioTimeStamp ausgabeZeit = jetztZeit;
      block_(&jetztZeit, &liste, &eingangsZeit, &ausgabe, &ausgabeZeit);
      probe += n;
      faellig -= n;
    }
  }
  if (mischung) mischung->eingangLaeuft(false, nullptr);
}

}  // namespace zavren::pulse
