// The pump at 48000→16000 as it runs in capture: its own 20 ms timer drains
// the ring, converts and writes frames (to /dev/null). The figure is the CPU
// time of the pump's queue thread per hour of audio, measured on that thread,
// so the feeding thread's work does not count.
//
// Live: the ring gets 960 samples (20 ms) and the next portion only after
// the pump has taken it, so each timer run moves one partial block as in
// normal operation. Backlog: the ring is kept well filled, so the runs work
// in whole 100 ms blocks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "pcm/pcm_pumpe.h"
#include "plattform/keins/keine_hal.h"
#include "pcm/zavren_ring.h"

namespace {

double threadCpuSekunden() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_Pumpe_48000_16000(benchmark::State& state) {
  const bool live = state.range(0) == 1;
  const std::size_t portion = live ? 960 : 48000;            // samples per feed
  const std::size_t portionen = live ? 250 : 600;            // 5 s live, 10 min backlog
  const std::uint64_t fuellgrenze = live ? 0 : 4 * 48000;    // feed again below this

  ZavrenRing* ring = zavren_ring_neu(ZAVREN_RING_KAPAZITAET);
  const int nichts = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The monotonic clock, as without an audio system.
  auto pumpe = zavren::PCMPumpe::erzeugen(*zavren::keineHAL(), ring, 16000, nichts);
  if (!pumpe->konfigurieren(48000, std::nullopt, nullptr).ok()) std::abort();
  pumpe->starten();

  std::vector<float> stereo(portion * 2);
  for (std::size_t i = 0; i < stereo.size(); ++i) stereo[i] = 0.25f * static_cast<float>((i / 2) % 48) / 48;
  AudioBufferList liste{};
  liste.mNumberBuffers = 1;
  liste.mBuffers[0] = {2, static_cast<std::uint32_t>(stereo.size() * 4), stereo.data()};

  auto pumpenCpu = [&] {
    double t = 0;
    zavren::dispatch::sync(pumpe->queue(), [&] { t = threadCpuSekunden(); });
    return t;
  };

  double audioSekunden = 0, cpuSekunden = 0;
  for (auto _ : state) {
    const double vorher = pumpenCpu();
    for (std::size_t p = 0; p < portionen; ++p) {
      while (zavren_ring_verfuegbar(ring) > fuellgrenze) std::this_thread::yield();
      zavren_ring_eingabe(ring, &liste, nullptr);
    }
    while (zavren_ring_verfuegbar(ring) > 0) std::this_thread::yield();
    const double cpu = pumpenCpu() - vorher;
    state.SetIterationTime(cpu);
    cpuSekunden += cpu;
    audioSekunden += static_cast<double>(portion * portionen) / 48000.0;
  }
  pumpe->leeren(true);
  state.counters["cpu_s_pro_stunde_audio"] = cpuSekunden / audioSekunden * 3600;
  state.counters["verworfen"] = static_cast<double>(zavren_ring_verworfen(ring));
  pumpe.reset();
  ::close(nichts);
  zavren_ring_frei(ring);
}
BENCHMARK(BM_Pumpe_48000_16000)
    ->ArgName("live")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
