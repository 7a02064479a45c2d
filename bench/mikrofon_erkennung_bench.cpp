// What one poll of the microphone watcher costs against a simulated audio
// system of 200 audio processes, 20 of them running input (each a helper
// whose application is found one level up the process tree):
//
// - Abfrage/warm: the steady state; every origin is cached and the line is
//   unchanged, so nothing is written.
// - Abfrage/kalt: a fresh watcher's first poll; all 20 origins are resolved
//   and the line is written (to /dev/null).
// - Schnappschuss: the process snapshot alone, the part the watcher does not
//   control, for comparison.
// - ZehntausendAbfragen: resident memory after 10 000 polls in which the
//   set of recording processes changes twice every 10 polls, so the cache
//   and the line keep moving.
//
// Allocations are counted by replacing the global operator new of this
// executable; only those made inside the measured call count.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "coreaudio/audio_prozess.h"
#include "coreaudio/plattform.h"
#include "plattform/simulation/simulations_plattform.h"
#include "plattform/simulation/simuliertes_audio_system.h"
#include "watch/mikrofon_erkennung.h"

namespace {

std::atomic<std::uint64_t> gAllokationen{0};

}  // namespace

// None of the replacements is inlined: g++ would otherwise see malloc() meet
// operator delete, or operator new meet free(), and warn of a mismatch that
// is none.
[[gnu::noinline]] void* operator new(std::size_t n) {
  gAllokationen.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t n) { return operator new(n); }
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  gAllokationen.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
[[gnu::noinline]] void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace zavren {
namespace {

constexpr int kProzesse = 200;
constexpr int kEingabeJeden = 10;  // every 10th process records: 20 of 200

// Process i: pid 10000 + i, object 100 + i. A recording process is a helper
// ("<app>.helper") whose parent, pid 20000 + i, is a visible application.
simulation::Szenario szenario(bool wechselnd) {
  simulation::Szenario s;
  s.name = "bench";
  for (int i = 0; i < kProzesse; ++i) {
    const pid_t pid = 10000 + i;
    const bool eingabe = i % kEingabeJeden == 0;
    const std::string app = "com.beispiel.app" + std::to_string(i);
    simulation::AudioProzessObjekt p;
    p.objekt = static_cast<AudioObjectID>(100 + i);
    p.pid = pid;
    p.bundle = eingabe ? app + ".helper" : app;
    p.eingabe = eingabe;
    p.ausgabe = i % 3 == 0;
    s.prozesse.push_back(p);
    if (eingabe) {
      s.prozesstabelle.push_back({20000 + i, std::nullopt, "/Applications/App" + std::to_string(i), std::nullopt,
                                  std::nullopt, simulation::AppEintrag{app, "App " + std::to_string(i), 0}});
      s.prozesstabelle.push_back({pid, 20000 + i, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    }
  }
  if (wechselnd) {
    // Every 10 ms of scenario time one of the silent processes starts input
    // and stops it again 5 ms later, cycling through all of them.
    for (int t = 1; t <= 1000; ++t) {
      const int an = 1 + (t % (kProzesse - 1));
      if (an % kEingabeJeden == 0) continue;
      simulation::Ereignis e;
      e.ms = t * 10;
      e.art = simulation::Ereignis::Art::eingabeAn;
      e.objekt = static_cast<AudioObjectID>(100 + an);
      s.zeitplan.push_back(e);
      simulation::Ereignis aus = e;
      aus.ms = t * 10 + 5;
      aus.art = simulation::Ereignis::Art::eingabeAus;
      s.zeitplan.push_back(aus);
    }
  }
  return s;
}

// The platform the watchers below are handed (the last one installed).
Plattform& simuliert() {
  static Plattform p;
  return p;
}

std::shared_ptr<simulation::SimuliertesAudioSystem> installieren(bool wechselnd) {
  auto system = simulation::SimuliertesAudioSystem::erzeugen(szenario(wechselnd), {.handgesteuerteZeit = true});
  simuliert() = simulation::plattformVon(system);
  return system;
}

std::shared_ptr<MikrofonErkennung> erkennung() {
  return std::make_shared<MikrofonErkennung>(*simuliert().hal, *simuliert().identitaet, 1000, std::vector<pid_t>{},
                                             std::vector<std::string>{}, [](std::int32_t) {});
}

// Descriptor 1 goes to /dev/null while a benchmark runs, so the watcher's
// lines do not mix into the report.
class OhneAusgabe {
 public:
  OhneAusgabe() {
    std::fflush(stdout);
    alt_ = ::dup(1);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    ::close(null);
  }
  ~OhneAusgabe() {
    ::dup2(alt_, 1);
    ::close(alt_);
  }

 private:
  int alt_;
};

void abfrage(benchmark::State& state, MikrofonErkennung& e, std::uint64_t& allokationen) {
  const auto vorher = gAllokationen.load(std::memory_order_relaxed);
  auto ergebnis = e.abfragenUndMelden();
  allokationen += gAllokationen.load(std::memory_order_relaxed) - vorher;
  if (!ergebnis.ok()) state.SkipWithError(ergebnis.fehler().description().c_str());
}

void zaehlerSetzen(benchmark::State& state, std::uint64_t allokationen) {
  state.counters["allokationen_pro_abfrage"] =
      benchmark::Counter(static_cast<double>(allokationen) / static_cast<double>(state.iterations()));
}

void BM_AbfrageWarm(benchmark::State& state) {
  auto system = installieren(false);
  OhneAusgabe still;
  auto e = erkennung();
  std::uint64_t allokationen = 0;
  abfrage(state, *e, allokationen);  // fills the cache, writes the line
  allokationen = 0;
  for (auto _ : state) abfrage(state, *e, allokationen);
  zaehlerSetzen(state, allokationen);
}
BENCHMARK(BM_AbfrageWarm)->Name("Abfrage/warm");

void BM_AbfrageKalt(benchmark::State& state) {
  auto system = installieren(false);
  OhneAusgabe still;
  std::uint64_t allokationen = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto e = erkennung();
    state.ResumeTiming();
    abfrage(state, *e, allokationen);
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
  zaehlerSetzen(state, allokationen);
}
BENCHMARK(BM_AbfrageKalt)->Name("Abfrage/kalt");

void BM_Schnappschuss(benchmark::State& state) {
  auto system = installieren(false);
  std::uint64_t allokationen = 0;
  for (auto _ : state) {
    const auto vorher = gAllokationen.load(std::memory_order_relaxed);
    auto s = audioProzesse(*simuliert().hal);
    allokationen += gAllokationen.load(std::memory_order_relaxed) - vorher;
    benchmark::DoNotOptimize(s);
  }
  zaehlerSetzen(state, allokationen);
}
BENCHMARK(BM_Schnappschuss)->Name("Schnappschuss");

// VmRSS or VmHWM of this process in KiB.
double speicherKiB(const std::string& feld) {
  std::ifstream status("/proc/self/status");
  std::string zeile;
  while (std::getline(status, zeile))
    if (zeile.rfind(feld + ":", 0) == 0) return std::strtod(zeile.c_str() + feld.size() + 1, nullptr);
  return 0;
}

void BM_ZehntausendAbfragen(benchmark::State& state) {
  for (auto _ : state) {
    auto system = installieren(true);
    OhneAusgabe still;
    auto e = erkennung();
    std::uint64_t allokationen = 0;
    abfrage(state, *e, allokationen);
    const double rssVorher = speicherKiB("VmRSS");
    for (int i = 1; i <= 10000; ++i) {
      system->zeitSetzen(i);  // one poll per millisecond of scenario time
      abfrage(state, *e, allokationen);
    }
    state.counters["VmRSS_KiB_vorher"] = rssVorher;
    state.counters["VmRSS_KiB"] = speicherKiB("VmRSS");
    state.counters["VmHWM_KiB"] = speicherKiB("VmHWM");
    state.counters["cache_eintraege"] = static_cast<double>(e->cacheGroesse());
  }
}
BENCHMARK(BM_ZehntausendAbfragen)->Name("ZehntausendAbfragen")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zavren

BENCHMARK_MAIN();
