// The sample-rate converter next to the resamplers one might choose
// instead, in one run: speed (multiples of real time, in blocks of 100 ms of
// source audio as the pump feeds them) and quality (stopband attenuation,
// passband ripple, THD+N of a 1 kHz sine) for 48000→16000, 44100→16000 and
// 16000→48000.
//
// Contenders: the tool's converter (libsoxr, very high quality), libsoxr's
// high-quality preset, libsamplerate's best sinc converter and the Speex
// resampler at quality 10. The alternatives are linked into this benchmark
// only, never into the tool.
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "pcm/abtastratenwandler.h"

namespace {

// ---- the contenders behind one streaming interface --------------------------

class Resampler {
 public:
  virtual ~Resampler() = default;
  // Streaming contract: verarbeite may be called any number of times and appends whatever output
  // is ready to aus; abschliessen is called once at the end and appends what the filter still
  // holds.
  virtual void verarbeite(const float* ein, std::size_t n, std::vector<float>& aus) = 0;
  virtual void abschliessen(std::vector<float>& aus) = 0;
};

// Adapter for the tool's converter; input is copied into the converter's own input buffer, and
// output comes back through a callback.
class Zavren final : public Resampler {
 public:
  Zavren(double q, double z) {
    // The third argument is q/10, 100 ms of source audio, but never below 1024: 48000 gives 4800,
    // 16000 gives 1600.
    auto w = zavren::Abtastratenwandler::erzeugen(q, z, std::max<std::uint32_t>(1024, static_cast<std::uint32_t>(q / 10)));
    // Any failure to build or run a contender ends the whole run, so a printed result always comes
    // from a working converter.
    if (!w.ok()) std::abort();
    w_ = std::move(w).wert();
  }
  void verarbeite(const float* ein, std::size_t n, std::vector<float>& aus) override {
    auto senke = [&](std::span<const float> s) { aus.insert(aus.end(), s.begin(), s.end()); };
    while (n > 0) {
      // Input is split into pieces no larger than maxBlock, each copied to eingabeZeiger before
      // wandle(k) runs on it; a 4800-sample block with maxBlock 4800 takes one pass.
      const auto k = static_cast<std::uint32_t>(std::min<std::size_t>(n, w_->maxBlock()));
      std::copy_n(ein, k, w_->eingabeZeiger());
      if (!w_->wandle(k, senke).ok()) std::abort();
      ein += k;
      n -= k;
    }
  }
  // The same appending callback as in verarbeite collects the converter's remaining output.
  void abschliessen(std::vector<float>& aus) override {
    if (!w_->abschliessen([&](std::span<const float> s) { aus.insert(aus.end(), s.begin(), s.end()); }).ok())
      std::abort();
  }

 private:
  std::unique_ptr<zavren::Abtastratenwandler> w_;
};

// libsoxr directly, with its high-quality preset, mono float32 in and out.
class SoxrHQ final : public Resampler {
 public:
  SoxrHQ(double q, double z) : puffer_(16384) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t qs = soxr_quality_spec(SOXR_HQ, 0);
    // Restricted to one thread, so the speed figure stays comparable to the single-threaded
    // contenders.
    const soxr_runtime_spec_t rs = soxr_runtime_spec(1);
    s_ = soxr_create(q, z, 1, nullptr, &io, &qs, &rs);
  }
  ~SoxrHQ() override { soxr_delete(s_); }
  void verarbeite(const float* ein, std::size_t n, std::vector<float>& aus) override {
    // soxr_process may take only part of the input or fill puffer_ completely, so it is called
    // again until all input is taken and a call leaves the buffer short of full; a full buffer can
    // mean more output is pending.
    for (;;) {
      std::size_t genommen = 0, geliefert = 0;
      soxr_process(s_, ein, n, &genommen, puffer_.data(), puffer_.size(), &geliefert);
      aus.insert(aus.end(), puffer_.begin(), puffer_.begin() + static_cast<std::ptrdiff_t>(geliefert));
      ein += genommen;
      n -= genommen;
      if (n == 0 && geliefert < puffer_.size()) return;
    }
  }
  void abschliessen(std::vector<float>& aus) override {
    std::size_t geliefert = 0;
    do {
      // A null input tells libsoxr the input has ended; draining repeats while a call fills the
      // whole buffer.
      soxr_process(s_, nullptr, 0, nullptr, puffer_.data(), puffer_.size(), &geliefert);
      aus.insert(aus.end(), puffer_.begin(), puffer_.begin() + static_cast<std::ptrdiff_t>(geliefert));
    } while (geliefert == puffer_.size());
  }

 private:
  soxr_t s_;
  std::vector<float> puffer_;
};

class SamplerateBest final : public Resampler {
 public:
  // libsamplerate's ratio is output rate over input rate: 16000/48000 = 1/3 for the downsampling
  // cases, 3 for 16000→48000.
  SamplerateBest(double q, double z) : verhaeltnis_(z / q), puffer_(16384) {
    int fehler = 0;
    s_ = src_new(SRC_SINC_BEST_QUALITY, 1, &fehler);
  }
  ~SamplerateBest() override { src_delete(s_); }
  void verarbeite(const float* ein, std::size_t n, std::vector<float>& aus) override { lauf(ein, n, 0, aus); }
  void abschliessen(std::vector<float>& aus) override { lauf(nullptr, 0, 1, aus); }

 private:
  // Shared loop for streaming (ende 0) and draining (ende 1, no input).
  void lauf(const float* ein, std::size_t n, int ende, std::vector<float>& aus) {
    for (;;) {
      SRC_DATA d{};
      d.data_in = ein;
      d.input_frames = static_cast<long>(n);
      d.data_out = puffer_.data();
      d.output_frames = static_cast<long>(puffer_.size());
      d.end_of_input = ende;
      d.src_ratio = verhaeltnis_;
      src_process(s_, &d);
      aus.insert(aus.end(), puffer_.begin(), puffer_.begin() + d.output_frames_gen);
      ein += d.input_frames_used;
      n -= static_cast<std::size_t>(d.input_frames_used);
      // Streaming stops once the input is used up and the buffer was not filled. While draining, a
      // short buffer is not enough, because the library can release its tail over several calls,
      // so the loop stops only when a call produces nothing.
      if (n == 0 && d.output_frames_gen < d.output_frames && (!ende || d.output_frames_gen == 0)) return;
    }
  }
  double verhaeltnis_;
  SRC_STATE* s_;
  std::vector<float> puffer_;
};

class Speex10 final : public Resampler {
 public:
  Speex10(double q, double z) : puffer_(16384) {
    int fehler = 0;
    // Speex takes integer rates, and every rate used here is a whole number; 10 is its highest
    // quality setting.
    s_ = speex_resampler_init(1, static_cast<spx_uint32_t>(q), static_cast<spx_uint32_t>(z), 10, &fehler);
    // Drops the leading zeros the filter delay would otherwise put at the start of the output.
    speex_resampler_skip_zeros(s_);
  }
  ~Speex10() override { speex_resampler_destroy(s_); }
  void verarbeite(const float* ein, std::size_t n, std::vector<float>& aus) override {
    while (n > 0) {
      // Both counts go in as capacities and come back as the samples actually consumed and
      // written; the loop repeats until every input sample is consumed.
      spx_uint32_t genommen = static_cast<spx_uint32_t>(n);
      spx_uint32_t geliefert = static_cast<spx_uint32_t>(puffer_.size());
      speex_resampler_process_float(s_, 0, ein, &genommen, puffer_.data(), &geliefert);
      aus.insert(aus.end(), puffer_.begin(), puffer_.begin() + geliefert);
      ein += genommen;
      n -= genommen;
    }
  }
  void abschliessen(std::vector<float>& aus) override {
    // No flush of its own: push the filter's latency worth of silence.
    std::vector<float> stille(static_cast<std::size_t>(speex_resampler_get_input_latency(s_)), 0.0f);
    verarbeite(stille.data(), stille.size(), aus);
  }

 private:
  SpeexResamplerState* s_;
  std::vector<float> puffer_;
};

// A named factory; machen builds a fresh resampler for (source rate, target rate).
struct Kandidat {
  const char* name;
  std::function<std::unique_ptr<Resampler>(double, double)> machen;
};

const std::vector<Kandidat> kKandidaten = {
    {"zavren_soxr_vhq", [](double q, double z) { return std::make_unique<Zavren>(q, z); }},
    {"soxr_hq", [](double q, double z) { return std::make_unique<SoxrHQ>(q, z); }},
    {"samplerate_sinc_best", [](double q, double z) { return std::make_unique<SamplerateBest>(q, z); }},
    {"speex_q10", [](double q, double z) { return std::make_unique<Speex10>(q, z); }},
};

// ---- measuring -----------------------------------------------------------------

std::vector<float> sinus(double f, double rate, std::size_t n, double a = 0.5) {
  // Phase is zero at sample 0; the default amplitude 0.5 is the reference the gain and stopband
  // figures divide by.
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(a * std::sin(2 * std::numbers::pi * f * static_cast<double>(i) / rate));
  return v;
}

// 2 s of a tone through a fresh resampler; returns the middle second of the
// output (whole periods of every integer frequency).
std::vector<float> mitte(const Kandidat& k, double q, double z, double f) {
  // Every quality probe uses a new instance, so no filter state carries over from an earlier tone.
  auto r = k.machen(q, z);
  const auto ein = sinus(f, q, static_cast<std::size_t>(2 * q));
  std::vector<float> aus;
  // The tone is fed in 100 ms blocks, the same size the speed loop uses.
  const auto block = static_cast<std::size_t>(q / 10);
  for (std::size_t pos = 0; pos < ein.size(); pos += block)
    r->verarbeite(ein.data() + pos, std::min(block, ein.size() - pos), aus);
  r->abschliessen(aus);
  // Keeps output samples z/2 up to 3z/2: a window that starts after the filter has settled and
  // ends before the stream's end.
  const auto start = static_cast<std::size_t>(z / 2), n = static_cast<std::size_t>(z);
  // An output shorter than 1.5 s of target audio yields an empty vector.
  if (aus.size() < start + n) return {};
  return {aus.begin() + static_cast<std::ptrdiff_t>(start), aus.begin() + static_cast<std::ptrdiff_t>(start + n)};
}

// A single-bin DFT at f, scaled by 2/N, so a sine of amplitude 0.5 that fills the window with
// whole periods gives magnitude 0.5.
std::complex<double> anteil(const std::vector<float>& x, double f, double rate) {
  std::complex<double> s = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    s += static_cast<double>(x[i]) * std::polar(1.0, -2 * std::numbers::pi * f * static_cast<double>(i) / rate);
  return s * (2.0 / static_cast<double>(x.size()));
}

double amplitude(const std::vector<float>& x, double f, double rate) { return std::abs(anteil(x, f, rate)); }

double rms(const std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += static_cast<double>(v) * v;
  // An empty input divides zero by zero and gives NaN.
  return std::sqrt(s / static_cast<double>(x.size()));
}

// Amplitude ratio to decibels: 0.5 gives about −6 dB.
double dB(double verhaeltnis) { return 20 * std::log10(verhaeltnis); }

struct Qualitaet {
  double sperrdaempfung;  // dB, worst case, positive
  double welligkeit;      // dB, peak to peak in the passband
  double thdn;            // dB relative to the tone
};

Qualitaet messen(const Kandidat& k, double q, double z) {
  Qualitaet m{};
  const double nyquist = std::min(q, z) / 2;

  // Passband: integer tones from 100 Hz to 87.5 % of the lower Nyquist rate.
  double minG = 1e9, maxG = -1e9;
  // Tones at 100, 400, … up to 0.875 · 8000 = 7000 Hz for all three pairs (24 tones). The ripple
  // is the spread between the highest and lowest gain.
  for (double f = 100; f <= 0.875 * nyquist; f += 300) {
    const double g = dB(amplitude(mitte(k, q, z, f), f, z) / 0.5);
    minG = std::min(minG, g);
    maxG = std::max(maxG, g);
  }
  m.welligkeit = maxG - minG;

  // Stopband: down, tones above 110 % of the target's Nyquist rate, all that
  // comes out is alias; up, images of passband tones around multiples of the
  // source rate.
  double schlechteste = 1e9;
  if (z < q) {
    // For 48000→16000 the tones run from 8800 Hz in steps of floor(14000/8) = 1750, up to 21050 Hz
    // (8 tones). The output RMS is compared with the RMS of a 0.5 sine, and the sign is flipped so
    // that more attenuation is a larger number.
    for (double f = std::ceil(1.1 * z / 2); f < 0.95 * q / 2; f += std::floor((0.95 * q / 2 - 1.1 * z / 2) / 8)) {
      const auto aus = mitte(k, q, z, f);
      schlechteste = std::min(schlechteste, -dB(rms(aus) / (0.5 / std::sqrt(2.0))));
    }
  } else {
    // For 16000→48000 the tones are 500…6500 Hz, and each tone's images at 16000 ± f fall below
    // 24000 Hz. The image amplitude is floored at 1e-12 to keep the logarithm finite.
    for (double f = 500; f <= 0.875 * nyquist; f += 1000) {
      const auto aus = mitte(k, q, z, f);
      const double ton = amplitude(aus, f, z);
      for (double basis = q; basis - f < z / 2; basis += q) {
        for (double bild : {basis - f, basis + f}) {
          if (bild >= z / 2) continue;
          schlechteste = std::min(schlechteste, dB(ton / std::max(amplitude(aus, bild, z), 1e-12)));
        }
      }
    }
  }
  m.sperrdaempfung = schlechteste;

  // THD+N: everything but the best-fitting 1 kHz sine, relative to it.
  const auto aus = mitte(k, q, z, 1000);
  // c is the best-fitting 1 kHz sine; Re(c·e^{iw}) rebuilds it sample by sample, and rest collects
  // the energy left after subtracting it.
  const auto c = anteil(aus, 1000, z);
  double rest = 0, ton = 0;
  for (std::size_t i = 0; i < aus.size(); ++i) {
    const double w = 2 * std::numbers::pi * 1000 * static_cast<double>(i) / z;
    const double passend = c.real() * std::cos(w) - c.imag() * std::sin(w);
    rest += std::pow(aus[i] - passend, 2);
    ton += passend * passend;
  }
  // A power ratio, hence 10·log10.
  m.thdn = 10 * std::log10(rest / ton);
  return m;
}

// One registered benchmark per pair of contender and rates; quality counters ride along with the
// speed figure.
void BM_Wandler(benchmark::State& state, const Kandidat& k, double q, double z) {
  // The library calls this function several times while it settles the
  // iteration count; the quality is measured once.
  static std::map<std::string, Qualitaet> gemessen;
  const std::string schluessel = std::string(k.name) + "/" + std::to_string(q) + "/" + std::to_string(z);
  // The static map keys the measurement by name and rates, so messen runs once per configuration
  // instead of once per call.
  if (!gemessen.count(schluessel)) gemessen[schluessel] = messen(k, q, z);
  const Qualitaet m = gemessen[schluessel];
  // 10 s of source audio, fed in blocks of 100 ms, on one continuing stream.
  const auto ein = sinus(1000, q, static_cast<std::size_t>(10 * q));
  const auto block = static_cast<std::size_t>(q / 10);
  // A single resampler instance persists across iterations, so each pass continues the same
  // stream; abschliessen is never called here.
  auto r = k.machen(q, z);
  std::vector<float> aus;
  // 11 seconds of target audio covers the roughly 10 s each pass produces, so appending does not
  // reallocate inside the timed loop.
  aus.reserve(static_cast<std::size_t>(11 * z));
  for (auto _ : state) {
    aus.clear();
    for (std::size_t pos = 0; pos < ein.size(); pos += block)
      r->verarbeite(ein.data() + pos, std::min(block, ein.size() - pos), aus);
    benchmark::DoNotOptimize(aus.data());
  }
  // kIsRate divides by elapsed time: 10 s of source per iteration gives seconds of audio per
  // second, the multiple of real time.
  state.counters["x_echtzeit"] = benchmark::Counter(10.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["sperr_dB"] = m.sperrdaempfung;
  state.counters["welligkeit_dB"] = m.welligkeit;
  state.counters["thdn_dB"] = m.thdn;
}

}  // namespace

int main(int argc, char** argv) {
  struct Paar {
    double q, z;
    const char* name;
  };
  // The three rate pairs times four contenders give twelve benchmarks; p is captured by copy,
  // while k refers into kKandidaten, which has static storage.
  for (const Paar& p : {Paar{48000, 16000, "48000_16000"}, Paar{44100, 16000, "44100_16000"},
                        Paar{16000, 48000, "16000_48000"}}) {
    for (const Kandidat& k : kKandidaten) {
      benchmark::RegisterBenchmark((std::string("BM_Wandler/") + p.name + "/" + k.name).c_str(),
                                   [&k, p](benchmark::State& s) { BM_Wandler(s, k, p.q, p.z); })
          ->Unit(benchmark::kMillisecond);
    }
  }
  // Registration happens before Initialize; unknown command-line arguments end the program with
  // status 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
