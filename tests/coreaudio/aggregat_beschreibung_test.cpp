// The checks of an aggregate-device description, and the order in which
// they fail: the status a caller sees must not depend on the backend.
#include "coreaudio/aggregat_beschreibung.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zavren {
namespace {

JSON tapEintrag(const std::string& uid) {
  return JSON::objekt({{"uid", JSON::text(uid)}, {"drift", JSON::wahrheit(true)}});
}

JSON beschreibungMit(JSON uid, std::optional<JSON> taps) {
  JSON::Objekt paare = {{"name", JSON::text("zavren-audio Systemton")},
                        {"uid", std::move(uid)},
                        {"private", JSON::wahrheit(true)},
                        {"stacked", JSON::wahrheit(false)},
                        {"tapautostart", JSON::wahrheit(true)}};
  if (taps) paare.emplace_back("taps", std::move(*taps));
  return JSON::objekt(std::move(paare));
}

struct BeschreibungsFall {
  const char* name;
  JSON beschreibung;
  OSStatus status;
};

TEST(AggregatBeschreibungTest, PruefungenInIhrerReihenfolge) {
  const std::set<std::string> vergeben = {"belegt"};
  const std::set<std::string> taps = {"TAP-1", "TAP-2"};
  const std::vector<BeschreibungsFall> faelle = {
      {"kein Objekt", JSON::text("x"), kAudio_ParamError},
      {"ohne uid", JSON::objekt({{"name", JSON::text("n")}}), kAudio_ParamError},
      {"uid keine Zeichenkette", beschreibungMit(JSON::zahl(7), std::nullopt), kAudio_ParamError},
      {"leere uid", beschreibungMit(JSON::text(""), std::nullopt), kAudio_ParamError},
      {"uid vergeben", beschreibungMit(JSON::text("belegt"), std::nullopt), kAudioHardwareIllegalOperationError},
      // A taken UID is reported before anything wrong with the sub-taps.
      {"uid vergeben, taps falsch", beschreibungMit(JSON::text("belegt"), JSON::text("x")),
       kAudioHardwareIllegalOperationError},
      {"taps keine Liste", beschreibungMit(JSON::text("neu"), JSON::text("x")), kAudio_ParamError},
      {"tap kein Objekt", beschreibungMit(JSON::text("neu"), JSON::liste({JSON::text("TAP-1")})), kAudio_ParamError},
      {"tap ohne uid", beschreibungMit(JSON::text("neu"), JSON::liste({JSON::objekt({})})), kAudio_ParamError},
      {"tap unbekannt", beschreibungMit(JSON::text("neu"), JSON::liste({tapEintrag("TAP-1"), tapEintrag("TAP-9")})),
       kAudio_ParamError},
      {"ohne taps", beschreibungMit(JSON::text("neu"), std::nullopt), 0},
      {"leere Liste", beschreibungMit(JSON::text("neu"), JSON::liste({})), 0},
      {"zwei taps", beschreibungMit(JSON::text("neu"), JSON::liste({tapEintrag("TAP-2"), tapEintrag("TAP-1")})), 0},
  };
  for (const auto& fall : faelle) {
    AggregatBeschreibung aus;
    const OSStatus status = AggregatBeschreibung::pruefen(
        fall.beschreibung, [&](const std::string& uid) { return vergeben.count(uid) > 0; },
        [&](const std::string& uid) { return taps.count(uid) > 0; }, aus);
    EXPECT_EQ(status, fall.status) << fall.name;
  }
}

TEST(AggregatBeschreibungTest, GibtUIDUndTapsInIhrerReihenfolge) {
  AggregatBeschreibung aus;
  ASSERT_EQ(AggregatBeschreibung::pruefen(
                beschreibungMit(JSON::text("com.zavrenstack.zavren-audio.A"),
                                JSON::liste({tapEintrag("tap-2"), tapEintrag("TAP-1")})),
                [](const std::string&) { return false; }, [](const std::string&) { return true; }, aus),
            0);
  EXPECT_EQ(aus.uid, "com.zavrenstack.zavren-audio.A");
  EXPECT_EQ(aus.tapUIDs, (std::vector<std::string>{"tap-2", "TAP-1"}));
}

}  // namespace
}  // namespace zavren
