// The real-time callback's path into the ring: 512-frame stereo callbacks,
// interleaved and as two mono buffers, in ns per frame, next to a plain
// memcpy of the same input bytes into the same ring memory as the floor no
// mixing writer can beat. The reader's copy is measured as well.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "pcm/zavren_ring.h"

namespace {

constexpr std::size_t kFrames = 512;

struct Ring {
  Ring() : ring(zavren_ring_neu(ZAVREN_RING_KAPAZITAET)) {}
  ~Ring() { zavren_ring_frei(ring); }
  // Stands in for the reader without copying: the ring never fills.
  void freigeben() { ring->leseIndex.store(ring->schreibIndex.load()); }
  ZavrenRing* ring;
};

// A buffer list with room for two buffers.
struct Liste {
  alignas(AudioBufferList) unsigned char speicher[sizeof(AudioBufferList) + sizeof(AudioBuffer)];
  AudioBufferList* liste() { return reinterpret_cast<AudioBufferList*>(speicher); }
};

// Seconds per frame (shown with an SI prefix: "1.2n" is 1.2 ns per frame).
void setzeFrameZaehler(benchmark::State& state) {
  state.counters["s_pro_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RingEingabe_Stereo_Verschachtelt(benchmark::State& state) {
  Ring r;
  std::vector<float> daten(kFrames * 2, 0.25f);
  Liste l;
  l.liste()->mNumberBuffers = 1;
  l.liste()->mBuffers[0] = {2, static_cast<std::uint32_t>(daten.size() * 4), daten.data()};
  AudioTimeStamp zeit{};
  zeit.mHostTime = 1;
  zeit.mFlags = kAudioTimeStampHostTimeValid;
  for (auto _ : state) {
    zavren_ring_eingabe(r.ring, l.liste(), &zeit);
    r.freigeben();
    benchmark::ClobberMemory();
  }
  setzeFrameZaehler(state);
}
BENCHMARK(BM_RingEingabe_Stereo_Verschachtelt);

void BM_RingEingabe_Stereo_Getrennt(benchmark::State& state) {
  Ring r;
  std::vector<float> links(kFrames, 0.25f), rechts(kFrames, -0.5f);
  Liste l;
  l.liste()->mNumberBuffers = 2;
  AudioBuffer* b = l.liste()->mBuffers;
  b[0] = {1, static_cast<std::uint32_t>(kFrames * 4), links.data()};
  b[1] = {1, static_cast<std::uint32_t>(kFrames * 4), rechts.data()};
  AudioTimeStamp zeit{};
  zeit.mHostTime = 1;
  zeit.mFlags = kAudioTimeStampHostTimeValid;
  for (auto _ : state) {
    zavren_ring_eingabe(r.ring, l.liste(), &zeit);
    r.freigeben();
    benchmark::ClobberMemory();
  }
  setzeFrameZaehler(state);
}
BENCHMARK(BM_RingEingabe_Stereo_Getrennt);

// The floor: the callback's input bytes (512 stereo frames, 4096 bytes)
// copied unchanged into the ring's memory at the same advancing position.
void BM_Memcpy_Stereo_Boden(benchmark::State& state) {
  Ring r;
  std::vector<float> daten(kFrames * 2, 0.25f);
  std::uint64_t pos = 0;
  const std::uint64_t slots = r.ring->kapazitaet - kFrames * 2;
  for (auto _ : state) {
    std::memcpy(r.ring->daten + pos, daten.data(), daten.size() * sizeof(float));
    pos += kFrames;  // the ring advances by one mono sample per frame
    if (pos > slots) pos = 0;
    benchmark::ClobberMemory();
  }
  setzeFrameZaehler(state);
}
BENCHMARK(BM_Memcpy_Stereo_Boden);

// The reader: one 960-sample read (a 20 ms pump run at 48 kHz).
void BM_RingLesen_960(benchmark::State& state) {
  Ring r;
  std::vector<float> ziel(4800);
  for (auto _ : state) {
    r.ring->schreibIndex.store(r.ring->schreibIndex.load() + 960);
    benchmark::DoNotOptimize(zavren_ring_lesen(r.ring, ziel.data(), 4800));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 960);
}
BENCHMARK(BM_RingLesen_960);

}  // namespace

BENCHMARK_MAIN();
