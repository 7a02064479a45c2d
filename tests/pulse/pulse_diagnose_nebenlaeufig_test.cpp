// The diagnose lines of server failures: their exact bytes, nothing when
// the stream is off, and a host that does not read standard error never
// holds up the thread that reports (the libpulse loop's).
#ifdef ZAVREN_MIT_PULSE
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plattform/pulse/pulse_diagnose.h"

namespace zavren::pulse {
namespace {

using namespace std::chrono_literals;

struct Mitschrift {
  std::mutex mutex;
  std::vector<std::string> zeilen;
  PulseDiagnose::Schreiber schreiber() {
    return [this](const JSON& zeile) {
      std::lock_guard sperre(mutex);
      zeilen.push_back(zeile.kodiert());
    };
  }
  std::size_t anzahl() {
    std::lock_guard sperre(mutex);
    return zeilen.size();
  }
};

template <class F>
bool diagnoseWarteBis(F&& bedingung) {
  const auto bis = std::chrono::steady_clock::now() + 20s;
  while (!bedingung()) {
    if (std::chrono::steady_clock::now() > bis) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(PulseDiagnose, EineZeileJeFehlerNurWennVerlangt) {
  for (const bool an : {true, false}) {
    Mitschrift mitschrift;
    {
      PulseDiagnose diagnose(an, mitschrift.schreiber());
      diagnose.fehler("pa_stream_connect_record", "Bad state");
      diagnose.fehler("pa_context_get_sink_input_info", "No such entity");
      EXPECT_EQ(diagnose.anzahl(), 2u) << an;
    }  // the destructor writes what waits
    if (an) {
      EXPECT_EQ(mitschrift.zeilen,
                (std::vector<std::string>{
                    R"({"art":"diagnose","pulse_fehler":"pa_stream_connect_record","pulse_text":"Bad state"})",
                    R"({"art":"diagnose","pulse_fehler":"pa_context_get_sink_input_info","pulse_text":"No such entity"})"}));
    } else {
      EXPECT_TRUE(mitschrift.zeilen.empty());
    }
  }
}

TEST(PulseDiagnose, BlockierteAusgabeHaeltDenMeldendenNichtAuf) {
  std::atomic<bool> schreibtErste{false};
  std::atomic<bool> freigabe{false};
  std::atomic<std::size_t> geschrieben{0};
  {
    PulseDiagnose diagnose(true, [&](const JSON&) {
      schreibtErste = true;
      // A host that does not read standard error, until released.
      while (!freigabe) std::this_thread::sleep_for(1ms);
      ++geschrieben;
    });
    diagnose.fehler("a", "b");
    ASSERT_TRUE(diagnoseWarteBis([&] { return schreibtErste.load(); }));
    // Returns although the writer hangs; beyond the queue's room lines go.
    const std::size_t mehr = PulseDiagnose::kHoechstWartend + 10;
    for (std::size_t i = 0; i < mehr; ++i) diagnose.fehler("a", "b");
    EXPECT_EQ(diagnose.anzahl(), mehr + 1);
    freigabe = true;
  }
  EXPECT_EQ(geschrieben.load(), PulseDiagnose::kHoechstWartend + 1);
}

}  // namespace
}  // namespace zavren::pulse
#endif
