// How long a captured sample waits between entering the ring (the device's
// input callback) and leaving on standard output inside its 100 ms frame, for
// the whole capture path at 48000 → 16000 Hz on the simulated audio system.
//
// The run is instrumented from outside the tool's code: a wrapper around the
// audio seam notes when each input callback has handed its samples to the
// ring, and a reader thread notes when each frame arrives on the pipe that
// stands for standard output. Sample i of the source belongs to frame
// i / 4800 (the converter's delay is compensated), so every sample gets one
// latency; least, median, 99th percentile and worst are taken over all
// samples.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "capture/systemton_aufnahme.h"
#include "plattform/simulation/simulations_plattform.h"
#include "plattform/simulation/simuliertes_audio_system.h"
#include "hilfen/weiterleitende_hal.h"

namespace zavren {
namespace {

using Uhr = std::chrono::steady_clock;

std::int64_t jetztNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Uhr::now().time_since_epoch()).count();
}

struct Eintritt {
  std::int64_t zeitNs;
  std::uint64_t summeFrames;  // source samples in the ring after this callback
};

// Forwards every call; the input block additionally notes its time after the
// tool's own block has run. Preallocated, so the note costs no allocation.
class MessHAL final : public test::WeiterleitendeHAL {
 public:
  explicit MessHAL(std::shared_ptr<AudioHAL> innen, std::size_t plaetze)
      : WeiterleitendeHAL(std::move(innen)), eintritte_(plaetze) {}

  std::vector<Eintritt> eintritte() const {
    return {eintritte_.begin(), eintritte_.begin() + static_cast<std::ptrdiff_t>(anzahl_.load())};
  }

  OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* p, AudioObjectID g, const dispatch::queue_t& q,
                                              AudioDeviceIOBlock block) override {
    return WeiterleitendeHAL::AudioDeviceCreateIOProcIDWithBlock(
        p, g, q,
        [this, block = std::move(block)](const AudioTimeStamp* a, const AudioBufferList* ein, const AudioTimeStamp* b,
                                         AudioBufferList* aus, const AudioTimeStamp* c) {
          block(a, ein, b, aus, c);
          notieren(ein);
        });
  }

 private:
  void notieren(const AudioBufferList* ein) {
    if (ein == nullptr) return;
    std::uint32_t frames = UINT32_MAX;
    for (std::uint32_t i = 0; i < ein->mNumberBuffers; ++i) {
      const AudioBuffer& p = ein->mBuffers[i];
      if (p.mData == nullptr || p.mNumberChannels == 0) continue;
      frames = std::min(frames, p.mDataByteSize / (p.mNumberChannels * 4u));
    }
    if (frames == UINT32_MAX || frames == 0) return;
    summe_ += frames;
    const std::size_t i = anzahl_.load(std::memory_order_relaxed);
    if (i >= eintritte_.size()) return;
    eintritte_[i] = {jetztNs(), summe_};
    anzahl_.store(i + 1, std::memory_order_release);
  }

  std::vector<Eintritt> eintritte_;
  std::atomic<std::size_t> anzahl_{0};
  std::uint64_t summe_ = 0;  // only the one input thread writes it
};

void BM_CaptureProbeZuRahmen(benchmark::State& state) {
  const double sekunden = static_cast<double>(state.range(0));
  constexpr std::int64_t kZielRate = 16000;
  constexpr std::uint64_t kQuelleProRahmen = 4800;  // 100 ms at 48000 Hz
  constexpr std::size_t kRahmenBytes = kZielRate / 10 * 2;

  for (auto _ : state) {
    simulation::Szenario szenario;
    szenario.geraete = {{50, "SimLautsprecher", 48000.0}};
    szenario.standardAusgabe = 50;
    simulation::AudioProzessObjekt anruf;
    anruf.objekt = 100;
    anruf.pid = 4100;
    anruf.bundle = "com.beispiel.konferenz";
    anruf.ausgabe = true;
    anruf.toene = {simulation::Sinus{440.0, 0.3}};
    szenario.prozesse = {anruf};
    auto system = simulation::SimuliertesAudioSystem::erzeugen(szenario);
    auto mess = std::make_shared<MessHAL>(system, static_cast<std::size_t>(sekunden * 48000 / 512 * 2 + 1000));
    const Plattform plattform = simulation::plattformVon(system);

    int rohr[2];
    if (::pipe2(rohr, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    // Events would mix into the benchmark's own output.
    const int stderrKopie = ::dup(2);
    const int nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(nullFd, 2);

    std::vector<std::int64_t> rahmenZeit;
    rahmenZeit.reserve(static_cast<std::size_t>(sekunden * 10 + 100));
    std::thread leser([&] {
      std::vector<char> puffer(65536);
      std::size_t bytes = 0;
      for (;;) {
        const ssize_t n = ::read(rohr[0], puffer.data(), puffer.size());
        if (n <= 0) break;
        const std::int64_t t = jetztNs();
        bytes += static_cast<std::size_t>(n);
        while ((rahmenZeit.size() + 1) * kRahmenBytes <= bytes) rahmenZeit.push_back(t);
      }
    });

    auto aufnahme = SystemtonAufnahme::erzeugen(*mess, *plattform.identitaet, kZielRate, {}, {}, SystemtonBerechtigung::erlaubt,
                                                [](std::int32_t) {}, rohr[1]);
    if (!aufnahme.ok() || !aufnahme.wert()->starten().ok()) {
      state.SkipWithError("capture did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(sekunden));
    const std::int64_t endeNs = jetztNs();
    aufnahme.wert()->beenden();
    ::close(rohr[1]);
    leser.join();
    ::close(rohr[0]);
    ::dup2(stderrKopie, 2);
    ::close(stderrKopie);
    ::close(nullFd);

    // Every sample of a callback waits from the callback until its frame
    // arrives; frames written by the final drain are left out.
    std::vector<std::pair<double, std::uint64_t>> latenzen;  // ms, samples
    std::uint64_t vorher = 0;
    for (const Eintritt& e : mess->eintritte()) {
      for (std::uint64_t von = vorher; von < e.summeFrames;) {
        const std::uint64_t rahmen = von / kQuelleProRahmen;
        const std::uint64_t bis = std::min(e.summeFrames, (rahmen + 1) * kQuelleProRahmen);
        if (rahmen < rahmenZeit.size() && rahmenZeit[rahmen] < endeNs)
          latenzen.push_back({static_cast<double>(rahmenZeit[rahmen] - e.zeitNs) / 1e6, bis - von});
        von = bis;
      }
      vorher = e.summeFrames;
    }
    std::sort(latenzen.begin(), latenzen.end());
    std::uint64_t gesamt = 0;
    for (const auto& [ms, n] : latenzen) gesamt += n;
    auto quantil = [&](double q) {
      std::uint64_t ziel = static_cast<std::uint64_t>(q * static_cast<double>(gesamt)), summe = 0;
      for (const auto& [ms, n] : latenzen) {
        summe += n;
        if (summe > ziel) return ms;
      }
      return latenzen.empty() ? 0.0 : latenzen.back().first;
    };
    // The least a sample waits: the last sample of a frame, which waits for
    // the pump and the converter but not for the rest of its frame.
    state.counters["min_ms"] = latenzen.empty() ? 0.0 : latenzen.front().first;
    state.counters["median_ms"] = quantil(0.5);
    state.counters["p99_ms"] = quantil(0.99);
    state.counters["max_ms"] = latenzen.empty() ? 0.0 : latenzen.back().first;
    state.counters["samples"] = static_cast<double>(gesamt);
  }
}
BENCHMARK(BM_CaptureProbeZuRahmen)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace zavren

BENCHMARK_MAIN();
