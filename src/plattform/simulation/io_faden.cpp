#include "plattform/simulation/io_faden.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "plattform/simulation/host_uhr.h"

namespace zavren::simulation {

namespace {

constexpr std::uint32_t kFlagNonInterleaved = 1u << 5;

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

// The thread reads the block and the pending rate: it ends before the
// members go.
IOFaden::~IOFaden() { zerstoeren(); }

OSStatus IOFaden::starten(const Takt& takt, Mischer mischer) {
  return faden_.starten([this, takt, mischer = std::move(mischer)] { lauf(takt, mischer); });
}

void IOFaden::rateSetzen(double rate) {
  if (rate > 0) neueRate_.store(rate);
}

namespace {

// What one call's buffer list looks like after the scenario's departures.
struct PufferForm {
  std::uint32_t frames = 0;      // frames of data in the buffer
  std::uint32_t mehrBytes = 0;   // bytes past the last whole frame
  bool ohneDaten = false;
  bool nullKanaele = false;
};

}  // namespace

void IOFaden::lauf(const Takt& takt, const Mischer& mischer) {
  const AudioStreamBasicDescription& f = takt.format;
  const std::uint32_t kanaele = f.mChannelsPerFrame;
  const std::uint32_t bytesProSample = f.mBitsPerChannel / 8;
  const bool getrennt = (f.mFormatFlags & kFlagNonInterleaved) != 0;
  const std::uint32_t pufferAnzahl = !takt.mitEingang ? 0 : (getrennt ? std::max<std::uint32_t>(kanaele, 1) : 1);
  const std::uint32_t kanaeleProPuffer = getrennt ? std::min<std::uint32_t>(kanaele, 1) : kanaele;
  const std::size_t frameBytes = static_cast<std::size_t>(kanaeleProPuffer) * bytesProSample;
  // The channels the mix is made in: a mono tap averages them into its one.
  const std::uint32_t mischKanaele = takt.mono ? takt.mischKanaele : kanaele;

  // The list and the mixing planes are allocated here, before the first
  // buffer. Each buffer's memory is exactly as large as its mDataByteSize,
  // so a reader that goes past it is caught by the address sanitizer.
  std::vector<std::byte> listenSpeicher(offsetof(AudioBufferList, mBuffers) +
                                        sizeof(AudioBuffer) * std::max<std::uint32_t>(pufferAnzahl, 1));
  auto* liste = reinterpret_cast<AudioBufferList*>(listenSpeicher.data());
  std::vector<std::unique_ptr<unsigned char[]>> daten(pufferAnzahl);
  std::vector<std::size_t> datenGroesse(pufferAnzahl, static_cast<std::size_t>(-1));
  std::vector<PufferForm> formen(pufferAnzahl);
  std::vector<float> ebenen(static_cast<std::size_t>(takt.frames) * (mischKanaele + 1));
  AudioBufferList ausgabe{};
  ausgabe.mNumberBuffers = 0;

  std::mt19937_64 zufall(0x5A5A2026u);
  const auto jitterNanos = static_cast<std::uint64_t>(std::max<std::int64_t>(takt.jitterMs, 0)) * 1000000u;
  std::uniform_int_distribution<std::uint64_t> jitter(0, jitterNanos);

  // The pace in frames per second of real time; it changes with the rate,
  // so the schedule restarts from the call where it changed.
  double nominal = takt.rate;
  auto tempoVon = [&takt](double rate) { return rate * (1.0 + takt.driftPpm * 1e-6); };
  double tempo = tempoVon(nominal);
  std::uint64_t basisNanos = monotonNanos();
  auto basisUhr = std::chrono::steady_clock::now();
  std::uint64_t basisFrames = 0;
  std::uint64_t geliefert = 0;
  std::uint64_t aufruf = 0;
  for (;;) {
    if (const double neu = neueRate_.exchange(0.0); neu > 0 && neu != nominal) {
      const std::uint64_t bisher = framesZuNanos(geliefert - basisFrames, tempo);
      basisNanos += bisher;
      basisUhr += std::chrono::nanoseconds(bisher);
      basisFrames = geliefert;
      nominal = neu;
      tempo = tempoVon(nominal);
    }
    // A buffer is due once its last sample has been "recorded"; jitter only
    // makes it late.
    const std::uint64_t spaet = jitterNanos > 0 ? jitter(zufall) : 0;
    const auto faellig = basisUhr +
                         std::chrono::nanoseconds(framesZuNanos(geliefert - basisFrames + takt.frames, tempo)) +
                         std::chrono::nanoseconds(spaet);
    if (faden_.warten(faellig)) break;
    const std::uint64_t ersteNanos = basisNanos + framesZuNanos(geliefert - basisFrames, tempo);
    ++aufruf;

    bool ohneListe = false;
    liste->mNumberBuffers = pufferAnzahl;
    if (takt.mitEingang) {
      for (auto& form : formen) form = PufferForm{takt.frames};
      for (const auto& a : takt.abweichungen) {
        if (a.jede == 0 || aufruf % a.jede != 0) continue;
        using A = PufferAbweichung::Art;
        if (a.art == A::ohneListe) ohneListe = true;
        if (a.art == A::ohnePuffer) liste->mNumberBuffers = 0;
        for (std::uint32_t p = 0; p < pufferAnzahl; ++p) {
          if (a.puffer && *a.puffer != p) continue;
          PufferForm& form = formen[p];
          switch (a.art) {
            case A::ohneDaten: form.ohneDaten = true; break;
            case A::nullKanaele: form.nullKanaele = true; break;
            case A::framesMehr: form.frames += a.anzahl; break;
            case A::framesWeniger: form.frames -= std::min(form.frames, a.anzahl); break;
            case A::bytesMehr: form.mehrBytes += a.anzahl; break;
            case A::ohneListe:
            case A::ohnePuffer: break;
          }
        }
      }

      std::fill(ebenen.begin(), ebenen.end(), 0.0f);
      if (mischer) mischer(ersteNanos, takt.frames, tempo, mischKanaele, ebenen.data());
      const float* alle = ebenen.data() + static_cast<std::size_t>(mischKanaele) * takt.frames;
      // What channel `kanal` of the delivered buffers hears at frame i.
      auto probe = [&](std::uint32_t kanal, std::uint32_t i) {
        if (takt.mono) {
          float summe = 0.0f;
          for (std::uint32_t c = 0; c < mischKanaele; ++c)
            summe += ebenen[static_cast<std::size_t>(c) * takt.frames + i];
          return alle[i] + (mischKanaele > 0 ? summe / static_cast<float>(mischKanaele) : 0.0f);
        }
        return (kanal < kanaele ? ebenen[static_cast<std::size_t>(kanal) * takt.frames + i] : 0.0f) + alle[i];
      };
      for (std::uint32_t p = 0; p < pufferAnzahl; ++p) {
        const PufferForm& form = formen[p];
        const std::size_t bytes = form.frames * frameBytes + form.mehrBytes;
        if (datenGroesse[p] != bytes) {
          daten[p].reset(new unsigned char[std::max<std::size_t>(bytes, 1)]);
          datenGroesse[p] = bytes;
        }
        unsigned char* ziel = daten[p].get();
        std::memset(ziel, 0, bytes);
        const std::uint32_t mitTon = std::min(form.frames, takt.frames);
        for (std::uint32_t i = 0; i < mitTon; ++i)
          for (std::uint32_t k = 0; k < kanaeleProPuffer; ++k) {
            const std::uint32_t kanal = getrennt ? p : k;
            schreibeSample(probe(kanal, i), f,
                           ziel + (static_cast<std::size_t>(i) * kanaeleProPuffer + k) * bytesProSample);
          }
        liste->mBuffers[p].mNumberChannels = form.nullKanaele ? 0 : kanaeleProPuffer;
        liste->mBuffers[p].mDataByteSize = static_cast<std::uint32_t>(bytes);
        liste->mBuffers[p].mData = form.ohneDaten ? nullptr : ziel;
      }
    }

    AudioTimeStamp eingangsZeit{};
    eingangsZeit.mSampleTime = static_cast<double>(geliefert);
    eingangsZeit.mHostTime = nanosZuTicks(ersteNanos);
    eingangsZeit.mRateScalar = tempo / nominal;
    eingangsZeit.mFlags = static_cast<std::uint32_t>(kAudioTimeStampSampleTimeValid) |
                          (takt.hostzeitGueltig ? static_cast<std::uint32_t>(kAudioTimeStampHostTimeValid) : 0u);
    AudioTimeStamp jetzt{};
    jetzt.mHostTime = nanosZuTicks(monotonNanos());
    jetzt.mRateScalar = 1.0;
    jetzt.mFlags = kAudioTimeStampHostTimeValid;
    AudioTimeStamp ausgabeZeit = jetzt;

    block_(&jetzt, ohneListe ? nullptr : liste, &eingangsZeit, &ausgabe, &ausgabeZeit);
    geliefert += takt.frames;
  }
}

}  // namespace zavren::simulation
