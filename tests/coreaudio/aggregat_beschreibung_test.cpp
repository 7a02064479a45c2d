// The checks of an aggregate-device description, and the order in which
// they fail: the status a caller sees must not depend on the backend.
#include "coreaudio/aggregat_beschreibung.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zavren {
namespace {

AudioAggregateDeviceDescription beschreibungMit(std::string uid, std::vector<std::string> tapUIDs,
                                                std::string name = "zavren-audio Systemton") {
  AudioAggregateDeviceDescription b;
  b.name = std::move(name);
  b.uid = std::move(uid);
  b.isPrivate = true;
  for (auto& tap : tapUIDs) b.taps.push_back({.uid = std::move(tap), .driftCompensation = true});
  return b;
}

struct BeschreibungsFall {
  const char* name;
  AudioAggregateDeviceDescription beschreibung;
  OSStatus status;
};

TEST(AggregatBeschreibungTest, PruefungenInIhrerReihenfolge) {
  const std::set<std::string> vergeben = {"belegt"};
  const std::set<std::string> taps = {"TAP-1", "TAP-2"};
  const std::vector<BeschreibungsFall> faelle = {
      {"leere uid", beschreibungMit("", {"TAP-1"}), kAudio_ParamError},
      {"leere uid ohne taps", beschreibungMit("", {}), kAudio_ParamError},
      {"uid vergeben", beschreibungMit("belegt", {"TAP-1"}), kAudioHardwareIllegalOperationError},
      // A taken UID is reported before anything wrong with the sub-taps.
      {"uid vergeben, tap unbekannt", beschreibungMit("belegt", {"TAP-9"}), kAudioHardwareIllegalOperationError},
      {"tap unbekannt", beschreibungMit("neu", {"TAP-1", "TAP-9"}), kAudio_ParamError},
      {"tap ohne uid", beschreibungMit("neu", {""}), kAudio_ParamError},
      // The platform takes a device without input and one without a name.
      {"ohne taps", beschreibungMit("neu", {}), 0},
      {"leerer Name", beschreibungMit("neu", {"TAP-1"}, ""), 0},
      {"zwei taps", beschreibungMit("neu", {"TAP-2", "TAP-1"}), 0},
  };
  for (const auto& fall : faelle) {
    const OSStatus status = aggregatBeschreibungPruefen(
        fall.beschreibung, [&](const std::string& uid) { return vergeben.count(uid) > 0; },
        [&](const std::string& uid) { return taps.count(uid) > 0; });
    EXPECT_EQ(status, fall.status) << fall.name;
  }
}

}  // namespace
}  // namespace zavren
