/*
 * Builds the environments the contract tests run each audio backend in: a simulation driven by a
 * scenario, a backend with no audio system, and PulseAudio or PipeWire on a private server with
 * real player and recorder processes. vertragBackends names each backend and pairs it with a
 * factory. A factory returns an environment, or nullptr with a reason, and sets the skip flag only
 * when the build lacks the sound-server backend. Each environment wraps its backend in
 * PruefendeHAL and reports the pids and default-device changes the tests drive. vertragUUID and
 * vertragTap build the tap descriptions the tests hand to the seam.
 */
#include "hilfen/vertrag_umgebung.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "coreaudio/pruefende_hal.h"
#include "plattform/keins/keine_hal.h"
#include "plattform/simulation/simuliertes_audio_system.h"
#include "plattform/simulation/szenario_leser.h"
#include "hilfen/prozess.h"

// A build with the sound-server backend always has its header; should it be
// moved, this fails to compile instead of leaving the pulse rows out.
#ifdef ZAVREN_MIT_PULSE
#include "plattform/pulse/pulse_plattform.h"
#include "hilfen/klangserver.h"
#include "hilfen/ton_datei.h"
#endif

namespace zavren::test {
namespace {

// ---- the simulation -----------------------------------------------------------------------

class SimulationsUmgebung final : public VertragUmgebung {
 public:
  // sim_ must stay declared before hal_. Members initialize in declaration order, so sim_ copies
  // the pointer before hal_'s initializer moves it away; if the two were swapped, sim_ would hold
  // null.
  explicit SimulationsUmgebung(std::shared_ptr<simulation::SimuliertesAudioSystem> sim)
      : sim_(sim), hal_(std::make_shared<PruefendeHAL>(std::move(sim))) {}
  AudioHAL& hal() override { return *hal_; }
  // The pids and the times of vertrag_toene.json.
  pid_t spielerPid() const override { return 4100; }
  pid_t aufnehmerPid() const override { return 4200; }
  pid_t andererPid() const override { return 4300; }
  // The simulation runs on hand-driven time, so its clock moves only here and in neuerSpieler.
  void standardWechseln() override { sim_->zeitSetzen(1000); }
  // Setting the clock to 2000 makes the scenario's process 4400 appear. The pid is fixed, so a
  // second call returns the same pid.
  pid_t neuerSpieler() override {
    sim_->zeitSetzen(2000);
    return 4400;
  }

 private:
  std::shared_ptr<simulation::SimuliertesAudioSystem> sim_;
  std::shared_ptr<AudioHAL> hal_;
};

// The skip flag is never set here: a scenario that cannot be read fails the row, with its error
// description as the reason.
std::unique_ptr<VertragUmgebung> simulationErzeugen(std::string* grund, bool*) {
  auto szenario = simulation::szenarioLesen(quelle("tests/coreaudio/szenarien/vertrag_toene.json"));
  if (!szenario) {
    *grund = szenario.fehler().description();
    return nullptr;
  }
  simulation::SimuliertesAudioSystem::Optionen o;
  o.handgesteuerteZeit = true;  // changes come when the test asks for them
  return std::make_unique<SimulationsUmgebung>(simulation::SimuliertesAudioSystem::erzeugen(std::move(*szenario), o));
}

// ---- no audio system ----------------------------------------------------------------------

class KeineUmgebung final : public VertragUmgebung {
 public:
  AudioHAL& hal() override { return *hal_; }
  bool hatAudioSystem() const override { return false; }
  pid_t spielerPid() const override { return 0; }
  pid_t andererPid() const override { return 0; }
  pid_t aufnehmerPid() const override { return 0; }
  void standardWechseln() override {}
  pid_t neuerSpieler() override { return 0; }

 private:
  // Every pid is 0 and both change methods do nothing, as there is no process or device to act on.
  // The checks still wrap keineHAL, so the contract runs through them.
  std::shared_ptr<AudioHAL> hal_ = std::make_shared<PruefendeHAL>(keineHAL());
};

// ---- the backend on a private sound server ---------------------------------------------

#ifdef ZAVREN_MIT_PULSE
class PulseUmgebung final : public VertragUmgebung {
 public:
  // This must succeed before any other method is called, because the pid accessors and hal()
  // dereference members it sets. On any failure it fills grund and returns false.
  bool starten(Klangserver::Art art, std::string* grund) {
    server_ = Klangserver::starten(art, {}, grund);
    if (!server_) return false;
    const auto spielerTon = server_->datei("spieler.wav");
    const auto andererTon = server_->datei("anderer.wav");
    neuerTon_ = server_->datei("neu.wav");
    if (!tonSchreiben(spielerTon, {.frequenz = kSpielerFrequenz, .amplitude = kVertragTonAmplitude, .sekunden = 60}) ||
        !tonSchreiben(andererTon, {.frequenz = kAndererFrequenz, .amplitude = kVertragTonAmplitude, .sekunden = 60}) ||
        !tonSchreiben(neuerTon_, {.frequenz = 2500, .amplitude = 0.1, .sekunden = 60})) {
      *grund = "Tondatei nicht schreibbar";
      return false;
    }
    // Held on their sink: PulseAudio moves a stream that follows the
    // default to a new default sink and then switches that sink to the
    // stream's rate.
    const std::vector<std::string> spielerKennung{"application.id=" + std::string(kVertragSpielerBundle)};
    // Both players are held on kSenkeA, so standardWechseln moving the default to kSenkeB does not
    // carry them along or change their sink's rate.
    spieler_ = server_->paplay(spielerTon, spielerKennung, Klangserver::kSenkeA);
    anderer_ = server_->paplay(andererTon, {"application.id=org.zavren.Vertrag.Anderer"}, Klangserver::kSenkeA);
    aufnehmer_ = server_->parecord();
    auto backend = pulse::halFuer(server_->umgebung());
    if (!backend) {
      *grund = "kein Backend für den Server: " + server_->serverAusgabe();
      return false;
    }
    hal_ = std::make_shared<PruefendeHAL>(std::move(backend));
    return true;
  }
  AudioHAL& hal() override { return *hal_; }
  pid_t spielerPid() const override { return spieler_->pid(); }
  pid_t andererPid() const override { return anderer_->pid(); }
  pid_t aufnehmerPid() const override { return aufnehmer_->pid(); }
  // A failed ASSERT_TRUE returns from this method only. The calling test records the fatal failure
  // but keeps running unless it checks for one.
  void standardWechseln() override { ASSERT_TRUE(server_->standardSenkeSetzen(Klangserver::kSenkeB)); }
  pid_t neuerSpieler() override {
    // Each new player stays in neue_ until destruction, so its process and pid remain valid. Its
    // 2500 Hz tone differs from both contract tones.
    neue_.push_back(server_->paplay(neuerTon_, {}, Klangserver::kSenkeA));
    return neue_.back()->pid();
  }
  std::string zustand() override {
    return server_->pactl({"list", "short", "sinks"}).ausgabe + server_->pactl({"list", "short", "sink-inputs"}).ausgabe +
           server_->pactl({"list", "short", "source-outputs"}).ausgabe;
  }
  // The body resets the backend first, then the players and recorder. server_, declared first, is
  // destroyed last, during member destruction after this body.
  ~PulseUmgebung() override {
    hal_.reset();  // the backend goes before its server
    spieler_.reset();
    anderer_.reset();
    aufnehmer_.reset();
    neue_.clear();
  }

 private:
  std::unique_ptr<Klangserver> server_;
  std::string neuerTon_;
  std::unique_ptr<Prozess> spieler_;
  std::unique_ptr<Prozess> anderer_;
  std::unique_ptr<Prozess> aufnehmer_;
  std::vector<std::unique_ptr<Prozess>> neue_;
  std::shared_ptr<AudioHAL> hal_;
};
#endif

std::function<std::unique_ptr<VertragUmgebung>(std::string*, bool*)> pulseErzeugen(const char* art) {
#ifdef ZAVREN_MIT_PULSE
  // Any art other than "pulseaudio" selects PipeWire.
  const auto a = std::string(art) == "pulseaudio" ? Klangserver::Art::pulseaudio : Klangserver::Art::pipewire;
  return [a](std::string* grund, bool*) -> std::unique_ptr<VertragUmgebung> {
    // A server that cannot run here fails the row: the build has the
    // backend, so its contract must be checked.
    if (auto f = Klangserver::fehlt(a)) {
      *grund = *f;
      return nullptr;
    }
    auto u = std::make_unique<PulseUmgebung>();
    if (!u->starten(a, grund)) return nullptr;
    return u;
  };
#else
  // The lambda keeps only the pointer, so art must outlive it; both call sites pass string
  // literals.
  return [art](std::string* grund, bool* ueberspringen) -> std::unique_ptr<VertragUmgebung> {
    *grund = std::string("gebaut ohne das Backend der Linux-Soundserver (-DZAVREN_PULSE=OFF): kein ") + art;
    *ueberspringen = true;
    return nullptr;
  };
#endif
}

}  // namespace

// The counter starts at 1 per process, and fetch_add gives concurrent callers distinct values.
// Example: for pid 0x12345 on the first call, the last group is 2345 followed by 00000001.
std::string vertragUUID() {
  static std::atomic<unsigned> zaehler{0};
  char puffer[64];
  std::snprintf(puffer, sizeof puffer, "5A7E0000-0000-4000-8000-%04X%08X", static_cast<unsigned>(::getpid() & 0xFFFF),
                zaehler.fetch_add(1) + 1);
  return puffer;
}

CATapDescription vertragTap(std::vector<AudioObjectID> prozesse, bool exklusiv, bool mono) {
  // Sorting makes the same set of pids yield the same description, whatever order the caller lists
  // them in.
  std::sort(prozesse.begin(), prozesse.end());
  CATapDescription d;
  d.processes = std::move(prozesse);
  d.exclusive = exklusiv;
  // Mixdown is always on; only exclusive and mono vary between calls.
  d.mixdown = true;
  d.mono = mono;
  d.UUID = vertragUUID();
  d.name = "zavren-audio Systemton";
  d.isPrivate = true;
  return d;
}

// Only keins is marked as having no audio system, and its factory never fails.
std::vector<VertragBackend> vertragBackends() {
  return {
      {"simulation", simulationErzeugen},
      {"keins", [](std::string*, bool*) -> std::unique_ptr<VertragUmgebung> { return std::make_unique<KeineUmgebung>(); },
       false},
      {"pulseaudio", pulseErzeugen("pulseaudio")},
      {"pipewire", pulseErzeugen("pipewire")},
  };
}

}  // namespace zavren::test
