// What the tests of a faithful capture share: steady tones that a joint fit
// tells apart in short windows, the output's timeline in wall-clock time, and
// the server's own view of the streams and recordings.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hilfen/ton_analyse.h"
#include "klangserver/echter_server.h"

namespace zavren::test {

// At least 150 Hz apart (a fit over 20 ms resolves 50 Hz), off each other's
// low harmonics, and off every 100 Hz grid: a gap or a repeat of whole 10 or
// 20 ms chunks leaves a tone on such a grid in phase, and these show it.
inline const std::vector<double> kTreueToene{437, 613, 787, 971, 1163, 1327, 1549, 1733};
// The excluded player's tone, off the harmonics of the tones above.
inline constexpr double kFremdton = 2473;
// Eight tones of this amplitude stay below full scale in their sum.
inline constexpr double kTreuePegel = 0.1;
inline constexpr std::size_t kFrame = 1600;       // 100 ms at the capture's 16 kHz
inline constexpr std::size_t kPhasenFenster = 320;  // 20 ms
inline constexpr double kFrameGrenzeDb = 0.5;     // how far a steady tone may stray in a frame
inline constexpr double kSprungGrenze = 1.0;      // samples: the largest phase step allowed

class TreueMessung : public EchterServer {
 protected:
  // A player of a steady tone, on the default sink unless one is named.
  Prozess& spieleTon(double frequenz, double sekunden = 30, const std::string& senke = "") {
    return spiele(server_->paplay(ton(frequenz, sekunden, kTreuePegel), {}, senke));
  }

  // Seconds into the capture's output of a wall-clock time: the output runs
  // on from the first sample's time without a break (gaps are filled).
  static double imAusgang(const nlohmann::ordered_json& bereit, std::int64_t wandzeitMs) {
    return static_cast<double>(wandzeitMs - bereit["erstes_sample_ms"].get<std::int64_t>()) / 1000.0;
  }

  struct Strom {
    int index = -1;
    std::string senke;  // the sink's name, "" while the stream is not placed
    bool korkt = true;
  };

  // The playback streams as the server lists them, with the pid that owns
  // each (application.process.id).
  std::vector<std::pair<pid_t, Strom>> stroeme() {
    std::map<std::string, std::string> senken;  // index -> name
    for (const auto& z : zeilen(server_->pactl({"list", "short", "sinks"}).ausgabe)) {
      std::istringstream felder(z);
      std::string index, name;
      if (felder >> index >> name) senken[index] = name;
    }
    std::vector<std::pair<pid_t, Strom>> aus;
    for (const auto& z : zeilen(server_->pactl({"list", "sink-inputs"}).ausgabe)) {
      const auto text = z.substr(std::min(z.find_first_not_of(" \t"), z.size()));
      if (text.rfind("Sink Input #", 0) == 0) {
        Strom neu;
        neu.index = std::stoi(text.substr(12));
        aus.emplace_back(-1, neu);
      } else if (aus.empty()) {
        continue;
      } else if (text.rfind("Sink: ", 0) == 0) {
        auto it = senken.find(text.substr(6));
        aus.back().second.senke = it == senken.end() ? "" : it->second;
      } else if (text.rfind("Corked: ", 0) == 0) {
        aus.back().second.korkt = text.substr(8) != "no";
      } else if (text.rfind("application.process.id = \"", 0) == 0) {
        aus.back().first = static_cast<pid_t>(std::stol(text.substr(26)));
      }
    }
    return aus;
  }

  std::optional<Strom> stromVon(pid_t pid) {
    for (auto& [p, s] : stroeme())
      if (p == pid) return s;
    return std::nullopt;
  }

  // Waits until exactly this many streams play: placed on a sink, uncorked
  // (pipewire-pulse lists a new stream unplaced and corked at first).
  bool warteBisSpielen(std::size_t anzahl) {
    return warteBis([&] {
      const auto liste = stroeme();
      std::size_t spielen = 0;
      for (const auto& [p, s] : liste) spielen += !s.senke.empty() && !s.korkt;
      return liste.size() == anzahl && spielen == anzahl;
    });
  }

  // Waits until the server places the stream of this pid on this sink.
  bool warteBisAufSenke(pid_t pid, const std::string& senke) {
    return warteBis([&] {
      auto s = stromVon(pid);
      return s && s->senke == senke;
    });
  }

  // The recordings (source-outputs) the server lists for this pid, one
  // line each with the source it records; "" when there are none.
  std::string aufnahmenVon(pid_t pid) {
    const std::string marke = "application.process.id = \"" + std::to_string(pid) + "\"";
    std::string aus, kopf, block;
    auto abschliessen = [&] {
      if (block.find(marke) != std::string::npos) aus += kopf + "\n";
      kopf.clear();
      block.clear();
    };
    for (const auto& z : zeilen(server_->pactl({"list", "source-outputs"}).ausgabe)) {
      if (z.rfind("Source Output #", 0) == 0) {
        abschliessen();
        kopf = z;
      }
      if (z.find("Source: ") != std::string::npos) kopf += "," + z;
      block += z + "\n";
    }
    abschliessen();
    return aus;
  }

  // Waits until a recorder's output holds every one of these tones at least
  // at half their written level in its last 100 ms: they are in the sink's
  // mix now.
  static bool warteBisImMix(Prozess& rec, const std::vector<double>& toene) {
    return warteBis([&] {
      const auto s = samples(rec.ausgabe());
      if (s.size() < kFrame) return false;
      const auto werte = toeneMessen(s, s.size() - kFrame, s.size(), toene, kRate);
      for (const auto& w : werte)
        if (w.pegel < kTreuePegel / 2) return false;
      return true;
    });
  }

  static double pegelDb(const std::vector<std::int16_t>& s, double vonSek, double bisSek,
                        const std::vector<double>& toene, std::size_t welcher) {
    const auto werte = toeneMessen(s, sampleVon(vonSek), sampleVon(bisSek), toene, kRate);
    return db(werte[welcher].pegel / kTreuePegel);
  }
};

}  // namespace zavren::test
