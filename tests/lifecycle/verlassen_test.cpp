// How the real binary leaves the process, seen through the dynamic linker's
// own report (LD_DEBUG): every command ends without running the exit
// handlers, whose static destructors would otherwise run while queue,
// deadline and backend threads still work.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture_lauf.h"
#include "hilfen/prozess.h"

namespace zavren::test {
namespace {

using Bedingung = std::function<bool(const std::string& out, const std::string& err)>;

struct Fall {
  const char* name;
  std::vector<std::string> argumente;
  std::string szenario;  // path of the scenario file
  Bedingung laeuft;      // absent: a command that ends by itself
  int code;
};

std::string lesen(const std::string& pfad) {
  std::ifstream ein(pfad);
  return std::string(std::istreambuf_iterator<char>(ein), {});
}

TEST(Verlassen, KeinBefehlRuftBeimEndeDieExitHandlerAuf) {
  const Bedingung ersteZeile = [](const std::string& out, const std::string&) { return !out.empty(); };
  const Bedingung bereit = [](const std::string&, const std::string& err) {
    return err.find(R"("art":"bereit")") != std::string::npos;
  };
  // Refused by the platform after the session object, its queues and its
  // pump exist.
  const Szenario tapVerweigert("anruf.json",
                               R"({"aufruffehler": [{"aufruf": "AudioHardwareCreateProcessTap", "status": "!hog"}]})");
  const std::string leer = quelle("tests/watch/szenarien/leer.json");
  const Fall faelle[] = {
      {"version", {"version"}, leer, nullptr, 0},
      {"prozesse", {"prozesse"}, leer, nullptr, 0},
      {"berechtigung", {"berechtigung"}, leer, nullptr, 0},
      {"watch, Startfehler", {"watch"}, quelle("tests/watch/szenarien/start_fehler.json"), nullptr, 2},
      {"capture, Startfehler", {"capture"}, tapVerweigert.pfad(), nullptr, 2},
      {"watch, SIGTERM", {"watch", "--intervall-ms", "100"}, quelle("tests/watch/szenarien/wechselnd.json"),
       ersteZeile, 0},
      {"capture, SIGTERM", {"capture"}, quelle("tests/capture/szenarien/anruf.json"), bereit, 0},
  };
  static std::atomic<int> zaehler{0};
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    const std::string praefix =
        ::testing::TempDir() + "ld_" + std::to_string(::getpid()) + "_" + std::to_string(zaehler++);
    ProzessOptionen o;
    o.argumente = fall.argumente;
    o.umgebung["ZAVREN_AUDIO_SIMULATION"] = fall.szenario;
    o.umgebung["LD_DEBUG"] = "files";
    o.umgebung["LD_DEBUG_OUTPUT"] = praefix;
    o.eingabe = Eingabe::nullgeraet;
    Prozess p(binaer(), std::move(o));
    if (fall.laeuft) {
      ASSERT_TRUE(p.warte(fall.laeuft)) << p.fehlerAusgabe();
      p.signal(SIGTERM);
    }
    EXPECT_EQ(p.warteAufEnde(), fall.code) << p.fehlerAusgabe();
    const std::string bericht = praefix + "." + std::to_string(p.pid());
    const std::string text = lesen(bericht);
    std::remove(bericht.c_str());
    // The report exists and covers the start; the exit handlers would have
    // added a "calling fini" line for each loaded object.
    EXPECT_NE(text.find("calling init:"), std::string::npos) << bericht;
    EXPECT_EQ(text.find("calling fini:"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace zavren::test
