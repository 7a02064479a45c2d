// A running `capture` against a simulated audio system, driven the way the
// host drives it: scenario, arguments, signals, standard output read as PCM
// and standard error read as JSON events.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/pcm_analyse.h"
#include "hilfen/prozess.h"

namespace zavren::test {

// A scenario file: a base from tests/capture/szenarien/, optionally changed
// by a JSON merge patch and written to a temporary file for one run.
class Szenario {
 public:
  explicit Szenario(const std::string& basis, const std::string& patch = "") {
    std::ifstream ein(quelle("tests/capture/szenarien/" + basis));
    auto json = nlohmann::ordered_json::parse(ein);
    if (!patch.empty()) json.merge_patch(nlohmann::ordered_json::parse(patch));
    static std::atomic<int> zaehler{0};
    pfad_ = ::testing::TempDir() + "capture_" + std::to_string(::getpid()) + "_" + std::to_string(zaehler++) + ".json";
    std::ofstream(pfad_) << json.dump(2);
  }
  ~Szenario() { std::remove(pfad_.c_str()); }
  Szenario(const Szenario&) = delete;
  Szenario& operator=(const Szenario&) = delete;
  const std::string& pfad() const { return pfad_; }

 private:
  std::string pfad_;
};

struct CaptureOptionen {
  std::vector<std::string> argumente;              // after "capture"
  std::map<std::string, std::string> umgebung;
  std::int64_t rate = 16000;                       // as given with --rate
};

class CaptureLauf {
 public:
  CaptureLauf(const Szenario& szenario, CaptureOptionen o = {}) : rate_(o.rate) {
    ProzessOptionen p;
    p.argumente = {"capture"};
    p.argumente.insert(p.argumente.end(), o.argumente.begin(), o.argumente.end());
    p.umgebung = o.umgebung;
    p.umgebung["ZAVREN_AUDIO_SIMULATION"] = szenario.pfad();
    if (!o.umgebung.count("ZAVREN_AUDIO_DIAGNOSE")) p.ohne.push_back("ZAVREN_AUDIO_DIAGNOSE");
    start_ = std::chrono::system_clock::now();
    prozess_ = std::make_unique<Prozess>(binaer(), std::move(p));
  }

  Prozess& prozess() { return *prozess_; }
  // Wall-clock milliseconds just before the process was started.
  std::int64_t startMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(start_.time_since_epoch()).count();
  }
  std::int64_t bytesProSekunde() const { return rate_ * 2; }
  std::int64_t rahmenBytes() const { return rate_ / 10 * 2; }

  std::vector<nlohmann::ordered_json> ereignisse(const std::string& art) const {
    return ereignisseDerArt(prozess_->fehlerAusgabe(), art);
  }
  bool warteAufEreignis(const std::string& art, size_t anzahl = 1) {
    return prozess_->warte([&](const std::string&, const std::string& err) {
      return ereignisseDerArt(err, art).size() >= anzahl;
    });
  }
  // Until at least `sekunden` of PCM have arrived on standard output.
  bool warteAufAudio(double sekunden) {
    const auto ziel = static_cast<size_t>(sekunden * static_cast<double>(bytesProSekunde()));
    return prozess_->warte([&](const std::string& out, const std::string&) { return out.size() >= ziel; });
  }
  // SIGTERM, as the host ends a capture; the exit code (or -1 on timeout).
  int beenden() {
    prozess_->signal(SIGTERM);
    return warteAufEnde();
  }
  int warteAufEnde() {
    auto code = prozess_->warteAufEnde();
    return code ? *code : -1;
  }

 private:
  std::int64_t rate_;
  std::chrono::system_clock::time_point start_;
  std::unique_ptr<Prozess> prozess_;
};

}  // namespace zavren::test
