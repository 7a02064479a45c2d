/*
 * Runs the input procedure of a simulated device on its own thread. Each buffer of `takt.frames`
 * frames goes to the block once real time reaches its last sample. The buffer is filled from a
 * mono mix that is copied into every channel and converted to the device's sample format.
 * `steuerung_` orders start, stop and destroy, while `wartMutex_` and `wecker_` wake the waiting
 * thread early when it is told to stop. Sample and host times are computed from the frames
 * delivered since the start, so late wake-ups never make the timeline drift.
 */
#include "coreaudio/simulation/io_faden.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "coreaudio/simulation/host_uhr.h"

namespace zavren::simulation {

namespace {

// When this format flag is set, each channel gets its own buffer instead of sharing one
// interleaved buffer.
constexpr std::uint32_t kFlagNonInterleaved = 1u << 5;

// Rounds to the nearest nanosecond in long double; for example, 480 frames at 48000 Hz give
// 10000000 ns.
std::uint64_t framesZuNanos(std::uint64_t frames, double rate) {
  return static_cast<std::uint64_t>(std::llround(static_cast<long double>(frames) * 1e9L / rate));
}

// One mono sample into one slot of the buffer's format.
void schreibeSample(float wert, const AudioStreamBasicDescription& f, unsigned char* ziel) {
  const std::uint32_t bits = f.mBitsPerChannel;
  const bool gleitkomma = (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
  if (gleitkomma && bits == 32) {
    std::memcpy(ziel, &wert, 4);
  } else if (gleitkomma && bits == 64) {
    const double d = wert;
    std::memcpy(ziel, &d, 8);
  } else if (!gleitkomma && (bits == 16 || bits == 32)) {
    // Integer formats are clamped to [-1, 1] first so the scaled value fits. 1.5 at 16 bits
    // becomes 32767, and -1.0 becomes -32767, never -32768.
    const double begrenzt = std::clamp(static_cast<double>(wert), -1.0, 1.0);
    if (bits == 16) {
      const auto s = static_cast<std::int16_t>(std::lround(begrenzt * 32767.0));
      std::memcpy(ziel, &s, 2);
    } else {
      const auto s = static_cast<std::int32_t>(std::llround(begrenzt * 2147483647.0));
      std::memcpy(ziel, &s, 4);
    }
  } else {
    std::memset(ziel, 0, bits / 8);  // a layout nothing plays: silence of the right size
  }
}

}  // namespace

IOFaden::IOFaden(AudioObjectID geraet, AudioDeviceIOBlock block) : geraet_(geraet), block_(std::move(block)) {}

IOFaden::~IOFaden() { zerstoeren(); }

OSStatus IOFaden::starten(const Takt& takt, Mischer mischer) {
  std::lock_guard sperre(steuerung_);
  // After `zerstoeren` a start is refused with an error, and starting a running thread does
  // nothing and returns 0.
  if (zerstoert_) return kAudioHardwareIllegalOperationError;
  if (faden_.joinable()) return 0;
  {
    std::lock_guard warten(wartMutex_);
    // The flag is cleared before the new thread exists, so an earlier stop cannot end it at once.
    anhaltenVerlangt_ = false;
  }
  faden_ = std::thread([this, takt, mischer = std::move(mischer)]() mutable { lauf(takt, std::move(mischer)); });
  return 0;
}

// Runs with `steuerung_` held by its callers. The flag is set under `wartMutex_`, so the thread
// either sees it before it waits or is woken by the notify. The join returns only after the last
// block call.
void IOFaden::anhalten() {
  if (!faden_.joinable()) return;
  {
    std::lock_guard warten(wartMutex_);
    anhaltenVerlangt_ = true;
  }
  wecker_.notify_all();
  faden_.join();
}

void IOFaden::stoppen() {
  std::lock_guard sperre(steuerung_);
  anhalten();
}

void IOFaden::zerstoeren() {
  std::lock_guard sperre(steuerung_);
  anhalten();
  // Set after the join, so every later `starten` fails; the destructor's second call only finds
  // nothing to join.
  zerstoert_ = true;
}

bool IOFaden::laeuft() const {
  std::lock_guard sperre(steuerung_);
  return faden_.joinable();
}

// `fadenID_` holds the thread's id only while `lauf` runs, so this is true only on that thread
// during the loop.
bool IOFaden::imEigenenFaden() const { return fadenID_.load() == std::this_thread::get_id(); }

void IOFaden::lauf(Takt takt, Mischer mischer) {
  fadenID_.store(std::this_thread::get_id());
  const AudioStreamBasicDescription& f = takt.format;
  const std::uint32_t kanaele = f.mChannelsPerFrame;
  const std::uint32_t bytesProSample = f.mBitsPerChannel / 8;
  const bool getrennt = (f.mFormatFlags & kFlagNonInterleaved) != 0;
  // Without input there are no buffers. Non-interleaved formats get one buffer per channel (at
  // least one), and interleaved formats get one buffer with all channels; for example, 2
  // non-interleaved channels give 2 buffers of 1 channel each.
  const std::uint32_t pufferAnzahl = !takt.mitEingang ? 0 : (getrennt ? std::max<std::uint32_t>(kanaele, 1) : 1);
  const std::uint32_t kanaeleProPuffer = getrennt ? std::min<std::uint32_t>(kanaele, 1) : kanaele;
  // For example, 512 frames of 2 interleaved 16-bit channels give 512 × 2 × 2 = 2048 bytes.
  const std::size_t pufferBytes = static_cast<std::size_t>(takt.frames) * kanaeleProPuffer * bytesProSample;

  // Everything the loop touches is allocated here, before the first buffer.
  std::vector<std::byte> listenSpeicher(offsetof(AudioBufferList, mBuffers) +
                                        sizeof(AudioBuffer) * std::max<std::uint32_t>(pufferAnzahl, 1));
  auto* liste = reinterpret_cast<AudioBufferList*>(listenSpeicher.data());
  liste->mNumberBuffers = pufferAnzahl;
  std::vector<std::vector<unsigned char>> daten(pufferAnzahl, std::vector<unsigned char>(std::max<std::size_t>(pufferBytes, 1)));
  std::vector<float> mono(takt.frames);
  AudioBufferList ausgabe{};
  ausgabe.mNumberBuffers = 0;

  const std::uint64_t startNanos = monotonNanos();
  const auto startUhr = std::chrono::steady_clock::now();
  std::uint64_t geliefert = 0;
  for (;;) {
    // A buffer is due once its last sample has been "recorded".
    const auto faellig = startUhr + std::chrono::nanoseconds(framesZuNanos(geliefert + takt.frames, takt.rate));
    {
      std::unique_lock warten(wartMutex_);
      // The predicate makes `wait_until` return true only when a stop was asked for; a timeout
      // returns false and delivers the buffer.
      if (wecker_.wait_until(warten, faellig, [this] { return anhaltenVerlangt_; })) break;
    }
    // The host time of the buffer's first sample is the start plus the frames delivered before it,
    // not the time of the wake.
    const std::uint64_t ersteNanos = startNanos + framesZuNanos(geliefert, takt.rate);

    if (takt.mitEingang) {
      std::fill(mono.begin(), mono.end(), 0.0f);
      // The mixer gets the first sample's time, the frame count, the rate and the zeroed mono
      // buffer; without a mixer the input is silence.
      if (mischer) mischer(ersteNanos, takt.frames, takt.rate, mono.data());
      for (std::uint32_t p = 0; p < pufferAnzahl; ++p) {
        unsigned char* ziel = daten[p].data();
        for (std::uint32_t i = 0; i < takt.frames; ++i)
          for (std::uint32_t k = 0; k < kanaeleProPuffer; ++k)
            schreibeSample(mono[i], f, ziel + (static_cast<std::size_t>(i) * kanaeleProPuffer + k) * bytesProSample);
        liste->mBuffers[p].mNumberChannels = kanaeleProPuffer;
        liste->mBuffers[p].mDataByteSize = static_cast<std::uint32_t>(pufferBytes);
        liste->mBuffers[p].mData = ziel;
      }
    }

    AudioTimeStamp eingangsZeit{};
    eingangsZeit.mSampleTime = static_cast<double>(geliefert);
    eingangsZeit.mHostTime = nanosZuTicks(ersteNanos);
    eingangsZeit.mRateScalar = 1.0;
    eingangsZeit.mFlags = static_cast<std::uint32_t>(kAudioTimeStampSampleTimeValid) |
                          (takt.hostzeitGueltig ? static_cast<std::uint32_t>(kAudioTimeStampHostTimeValid) : 0u);
    AudioTimeStamp jetzt{};
    jetzt.mHostTime = nanosZuTicks(monotonNanos());
    jetzt.mRateScalar = 1.0;
    jetzt.mFlags = kAudioTimeStampHostTimeValid;
    AudioTimeStamp ausgabeZeit = jetzt;

    // The output list is empty, and the output time is the same as now.
    block_(&jetzt, liste, &eingangsZeit, &ausgabe, &ausgabeZeit);
    geliefert += takt.frames;
  }
  // Cleared so that `imEigenenFaden` is false once the loop has left.
  fadenID_.store(std::thread::id{});
}

}  // namespace zavren::simulation
