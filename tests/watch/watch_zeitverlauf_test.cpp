// `watch` through the real binary while the system changes under it: a pid
// that passes from one app's helper to another's between two polls, and a
// property read that fails only after the first reads went through.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "hilfen/prozess.h"

namespace zavren::test {
namespace {

ProzessOptionen optionen(const std::string& szenario, const std::string& intervallMs) {
  ProzessOptionen o;
  o.argumente = {"watch", "--intervall-ms", intervallMs};
  o.umgebung["ZAVREN_AUDIO_SIMULATION"] = quelle("tests/watch/szenarien/" + szenario);
  return o;
}

// The helper of "Alt" ends and a helper of "Neu" starts with the same pid
// and the same (absent) bundle identifier within one interval, so no poll
// sees the pid missing. The second line must name the new app.
TEST(WatchZeitverlauf, WiederverwendetePidZeigtDieNeueApp) {
  const std::vector<std::string> erwartet = {
      R"j({"art":"mikrofon","prozesse":[{"pid":5000700,"bundle":null,"name":"Alt","app_bundle":"com.beispiel.alt"}]})j",
      R"j({"art":"mikrofon","prozesse":[{"pid":5000700,"bundle":null,"name":"Neu","app_bundle":"com.beispiel.neu"}]})j",
  };
  Prozess p(binaer(), optionen("pid_wiederverwendet.json", "500"));
  ASSERT_TRUE(warteBis([&] { return p.ausgabeZeilen().size() >= 2; })) << p.ausgabe();
  p.signal(SIGTERM);
  EXPECT_EQ(p.warteAufEnde(), 0);
  EXPECT_EQ(p.ausgabeZeilen(), erwartet);
  EXPECT_EQ(p.fehlerAusgabe(), "");
}

// Two polls read the input flag, the third read fails once: that poll skips
// the process with its one warning, and the next poll brings it back.
TEST(WatchZeitverlauf, LesefehlerNachDenErstenAbfragen) {
  const std::string mit =
      R"j({"art":"mikrofon","prozesse":[{"pid":5000800,"bundle":"com.beispiel.diktat","name":"com.beispiel.diktat","app_bundle":null}]})j";
  const std::string ohne = R"j({"art":"mikrofon","prozesse":[]})j";
  Prozess p(binaer(), optionen("spaeter_lesefehler.json", "100"));
  ASSERT_TRUE(warteBis([&] { return p.ausgabeZeilen().size() >= 3; })) << p.ausgabe() << p.fehlerAusgabe();
  p.signal(SIGTERM);
  EXPECT_EQ(p.warteAufEnde(), 0);
  EXPECT_EQ(p.ausgabeZeilen(), (std::vector<std::string>{mit, ohne, mit}));
  EXPECT_EQ(p.fehlerZeilen(),
            std::vector<std::string>{
                R"j({"art":"warnung","code":"core_audio","detail":"Prozess übersprungen: IsRunningInput: OSStatus -50 (-50)"})j"});
}

}  // namespace
}  // namespace zavren::test
