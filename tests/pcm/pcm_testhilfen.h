// Support for the PCM pipeline's tests: buffer lists as the device delivers
// them, a file that catches what a descriptor receives, and an audio system
// whose only working part is a host clock the test sets by hand.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "coreaudio/audio_hal.h"
#include "coreaudio/plattform.h"
#include "hilfen/audio_hal_attrappe.h"
#include "pcm/zavren_ring.h"

namespace zavren::test {

// An AudioBufferList with its own storage: one entry per buffer, each given
// as its channel count and interleaved samples. A buffer may also be made
// without data or with a byte size of the test's choosing.
class PufferListe {
 public:
  struct Puffer {
    std::uint32_t kanaele;
    std::vector<float> samples;
    bool ohneDaten = false;
    std::int64_t byteGroesse = -1;  // -1: the samples' size
  };

  explicit PufferListe(std::vector<Puffer> puffer) : puffer_(std::move(puffer)) {
    const std::size_t n = puffer_.empty() ? 1 : puffer_.size();
    speicher_.resize(sizeof(AudioBufferList) + (n - 1) * sizeof(AudioBuffer));
    auto* liste = reinterpret_cast<AudioBufferList*>(speicher_.data());
    liste->mNumberBuffers = static_cast<std::uint32_t>(puffer_.size());
    for (std::size_t b = 0; b < puffer_.size(); ++b) {
      AudioBuffer* a = liste->mBuffers + b;
      a->mNumberChannels = puffer_[b].kanaele;
      a->mDataByteSize = puffer_[b].byteGroesse >= 0 ? static_cast<std::uint32_t>(puffer_[b].byteGroesse)
                                                     : static_cast<std::uint32_t>(puffer_[b].samples.size() * 4);
      a->mData = puffer_[b].ohneDaten ? nullptr : puffer_[b].samples.data();
    }
  }
  PufferListe(const PufferListe&) = delete;

  const AudioBufferList* liste() const { return reinterpret_cast<const AudioBufferList*>(speicher_.data()); }

  // One mono buffer of the given samples.
  static PufferListe mono(std::vector<float> samples) { return PufferListe({{1, std::move(samples)}}); }

 private:
  std::vector<Puffer> puffer_;
  std::vector<unsigned char> speicher_;
};

inline AudioTimeStamp zeitstempel(std::uint64_t hostzeit, bool gueltig = true) {
  AudioTimeStamp t{};
  t.mHostTime = hostzeit;
  t.mFlags = gueltig ? kAudioTimeStampHostTimeValid : kAudioTimeStampSampleTimeValid;
  return t;
}

// An anonymous file: a descriptor that takes any amount without blocking,
// whose contents the test reads back.
class Datei {
 public:
  Datei() : fd_(::memfd_create("zavren-test", MFD_CLOEXEC)) {}
  ~Datei() {
    if (fd_ >= 0) ::close(fd_);
  }
  Datei(const Datei&) = delete;
  int fd() const { return fd_; }
  std::string inhalt() const {
    std::string text;
    char puffer[65536];
    off_t pos = 0;
    for (;;) {
      ssize_t n = ::pread(fd_, puffer, sizeof puffer, pos);
      if (n <= 0) break;
      text.append(puffer, static_cast<std::size_t>(n));
      pos += n;
    }
    return text;
  }

 private:
  int fd_;
};

// Catches what descriptor 2 receives while it lives; restores it afterwards.
class FehlerMitschnitt {
 public:
  FehlerMitschnitt() {
    std::fflush(stderr);
    alt_ = ::dup(2);
    ::dup2(datei_.fd(), 2);
  }
  ~FehlerMitschnitt() {
    std::fflush(stderr);
    ::dup2(alt_, 2);
    ::close(alt_);
  }
  std::string inhalt() const { return datei_.inhalt(); }
  std::vector<std::string> zeilen() const {
    std::vector<std::string> z;
    const std::string text = inhalt();
    std::size_t start = 0;
    for (std::size_t ende; (ende = text.find('\n', start)) != std::string::npos; start = ende + 1)
      z.push_back(text.substr(start, ende - start));
    return z;
  }

 private:
  Datei datei_;
  int alt_ = -1;
};

// An audio system with nothing but a host clock. Ticks are 125/3 ns, as on
// the machines the tool was designed for, so a missing conversion shows.
class UhrHAL final : public AudioHALAttrappe {
 public:
  // Everything but the clock answers as an audio system that is not running.
  UhrHAL() : AudioHALAttrappe(kAudioHardwareNotRunningError) {}

  static constexpr std::uint64_t ticksAusNanos(std::uint64_t ns) { return ns * 3 / 125; }

  std::atomic<std::uint64_t> jetzt{ticksAusNanos(1'000'000'000'000)};

  std::uint64_t AudioGetCurrentHostTime() override { return jetzt.load(); }
  std::uint64_t AudioConvertHostTimeToNanos(std::uint64_t ticks) override { return ticks * 125 / 3; }
};

// Owns a ring and frees it.
struct RingHalter {
  explicit RingHalter(std::uint64_t kapazitaet) : ring(zavren_ring_neu(kapazitaet)) {}
  ~RingHalter() { zavren_ring_frei(ring); }
  RingHalter(const RingHalter&) = delete;
  ZavrenRing* ring;
};

}  // namespace zavren::test
