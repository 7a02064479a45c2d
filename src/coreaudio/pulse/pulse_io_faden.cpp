#include "coreaudio/pulse/pulse_io_faden.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zavren::pulse {

namespace {

constexpr std::uint64_t kRundeNanos = 10'000'000;   // how often the thread looks
constexpr std::uint64_t kTaktPause = 100'000'000;   // clock silent this long: real time leads
constexpr double kHoechstPufferSekunden = 0.1;      // frames per block call at most
constexpr double kVorsprungSekunden = 0.1;          // how far ahead of real time the output may run

}  // namespace

std::uint64_t monotonNanos() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

PulseIOFaden::PulseIOFaden(AudioObjectID geraet, AudioDeviceIOBlock block)
    : geraet_(geraet), block_(std::move(block)) {}

// The thread reads the block: it ends before the members go.
PulseIOFaden::~PulseIOFaden() { zerstoeren(); }

OSStatus PulseIOFaden::starten(std::shared_ptr<PulseMischung> mischung, double rate) {
  return faden_.starten([this, mischung = std::move(mischung), rate] { lauf(mischung, rate); });
}

void PulseIOFaden::lauf(const std::shared_ptr<PulseMischung>& mischung, double rate) {
  // From here until it leaves, a buffer taken out of the mix waits for the
  // thread's rounds before it is freed.
  if (mischung) mischung->eingangLaeuft(true);
  pthread_setname_np(pthread_self(), "zavren-pulse-io");  // for whoever looks at the threads
  const std::uint32_t kanaele = mischung ? mischung->kanaele() : 0;
  const auto hoechstFrames = static_cast<std::uint32_t>(std::ceil(rate * kHoechstPufferSekunden));

  // Everything the loop touches is allocated here, before the first call.
  std::vector<float> daten(static_cast<std::size_t>(hoechstFrames) * std::max<std::uint32_t>(kanaele, 1));
  AudioBufferList liste{};
  liste.mNumberBuffers = mischung ? 1 : 0;
  AudioBufferList ausgabe{};
  ausgabe.mNumberBuffers = 0;

  std::uint64_t letzterTakt = mischung ? mischung->taktFrames() : 0;
  const std::uint64_t startNanos = monotonNanos();
  std::uint64_t abgerechnetBis = startNanos;      // real time accounted for in frames
  std::uint64_t geliefert = 0;                    // frames handed over since the start
  double rest = 0.0;                              // fraction of a frame carried over
  std::uint64_t naechsteRunde = abgerechnetBis;
  std::uint64_t probe = 0;
  std::uint64_t vorigeHostzeit = 0;
  std::uint64_t vorigeDauer = 0;

  for (;;) {
    naechsteRunde += kRundeNanos;
    if (faden_.warten(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(naechsteRunde)))) break;
    if (mischung) mischung->rundeBeginnen();
    const std::uint64_t jetzt = monotonNanos();
    if (jetzt > naechsteRunde + 10 * kRundeNanos) naechsteRunde = jetzt;  // was held up: no catching up in a rush

    std::uint64_t faellig = 0;
    const std::uint64_t takt = mischung ? mischung->taktFrames() : 0;
    if (takt != letzterTakt) {
      faellig = takt - letzterTakt;
      letzterTakt = takt;
      abgerechnetBis = jetzt;
      rest = 0.0;
    } else if (!mischung || jetzt - abgerechnetBis >= kTaktPause) {
      const double frames = static_cast<double>(jetzt - abgerechnetBis) * rate / 1e9 + rest;
      faellig = static_cast<std::uint64_t>(frames);
      rest = frames - static_cast<double>(faellig);
      abgerechnetBis = jetzt;
    }
    // Never ahead of real time by more than a little: when the clock comes
    // back after real time has led (a new recording's first second), what
    // it brings of that time has been given already, as silence.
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
  if (mischung) mischung->eingangLaeuft(false);
}

}  // namespace zavren::pulse
