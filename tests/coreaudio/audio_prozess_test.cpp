// The snapshot of audio processes: read order, skip rules and bundle texts.
#include "coreaudio/audio_prozess.h"

#include <gtest/gtest.h>

#include "coreaudio/eigenschaften.h"
#include "coreaudio/plattform_attrappe.h"

namespace zavren::test {
namespace {

using AudioProzesseTest = PlattformTest;

// An empty process list needs only the size query: with no bytes to read, no data read is made, so
// exactly one call is recorded and the snapshot is empty but successful.
TEST_F(AudioProzesseTest, LeereListeBrauchtNurDieGroessenAbfrage) {
  hal_->liste(systemObjekt, kAudioHardwarePropertyProcessObjectList, {});
  auto s = audioProzesse(*hal_);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->prozesse.empty());
  EXPECT_TRUE(s->uebersprungen.empty());
  EXPECT_EQ(hal_->aufrufe.size(), 1u);
}

// A failure in either step of reading the process list fails the whole snapshot rather than giving
// an empty one; the text shows which step failed, with "(Größe)" marking the size query.
TEST_F(AudioProzesseTest, ListenfehlerScheitertDenSchnappschuss) {
  hal_->liste(systemObjekt, kAudioHardwarePropertyProcessObjectList, {1}).groessenStatus =
      kAudioHardwareNotRunningError;
  auto s = audioProzesse(*hal_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.fehler().description(), "ProcessObjectList (Größe): OSStatus 1937010544 ('stop')");

  // Clearing the entry drops the failing size status, so in this second half the size query
  // succeeds and only the data read fails.
  hal_->eigenschaft(systemObjekt, kAudioHardwarePropertyProcessObjectList) = {};
  hal_->liste(systemObjekt, kAudioHardwarePropertyProcessObjectList, {1}).status = -50;
  s = audioProzesse(*hal_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.fehler().description(), "ProcessObjectList: OSStatus -50 (-50)");
}

// Objects 11 and 17 report the bad-object status and are dropped without a note. Objects 12, 13
// and 14 fail with another status or a wrong size; they are dropped but recorded in list order. An
// empty bundle (15) and a missing bundle (16) both end up as nullopt. Object 18 shares pid 700
// with object 10 and is still kept.
TEST_F(AudioProzesseTest, LesefehlerUeberspringenNurDenProzess) {
  hal_->liste(systemObjekt, kAudioHardwarePropertyProcessObjectList, {10, 11, 12, 13, 14, 15, 16, 17, 18});
  hal_->prozess(10, 700, "com.example.Anruf", true, true);
  hal_->prozess(11, 701, "weg");  // ended after the list was read
  hal_->eigenschaft(11, kAudioProcessPropertyPID).status = kAudioHardwareBadObjectError;
  hal_->prozess(12, 702, "kaputt");
  hal_->eigenschaft(12, kAudioProcessPropertyPID).status = -50;
  hal_->prozess(13, 703, "klein");
  // The input flag writes only 2 of its 4 bytes, which is a size error and carries no status.
  hal_->eigenschaft(13, kAudioProcessPropertyIsRunningInput).geschrieben = 2;
  hal_->prozess(14, 704, "ohne Bundle-Lesung");
  hal_->eigenschaft(14, kAudioProcessPropertyBundleID).status = kAudioHardwareUnspecifiedError;
  hal_->prozess(15, 705, "", false, true);
  hal_->prozess(16, 706, std::nullopt, true, false);
  hal_->prozess(17, 707, "spaet weg");  // vanished between its reads
  hal_->eigenschaft(17, kAudioProcessPropertyBundleID).status = kAudioHardwareBadObjectError;
  hal_->prozess(18, 700, "com.example.Anruf.zweit");

  auto s = audioProzesse(*hal_);
  ASSERT_TRUE(s) << s.fehler().description();
  const std::vector<AudioProzess> erwartet = {
      {10, 700, "com.example.Anruf", true, true},
      {15, 705, std::nullopt, false, true},
      {16, 706, std::nullopt, true, false},
      {18, 700, "com.example.Anruf.zweit", false, false},
  };
  EXPECT_EQ(s->prozesse, erwartet);
  const std::vector<std::string> uebersprungen = {
      "ProcessPID: OSStatus -50 (-50)",
      "IsRunningInput: unerwartete Größe 2 statt 4",
      "ProcessBundleID: OSStatus 2003329396 ('what')",
  };
  EXPECT_EQ(s->uebersprungen, uebersprungen);

  using S = std::vector<AudioObjectPropertySelector>;
  const S alleVier = {kAudioProcessPropertyPID, kAudioProcessPropertyIsRunningInput,
                      kAudioProcessPropertyIsRunningOutput, kAudioProcessPropertyBundleID};
  EXPECT_EQ(hal_->gelesen(10), alleVier);
  // Each process is read in the order PID, input, output, bundle, and the reads stop at the first
  // failure. Object 14 fails only on the bundle, its last read, so all four reads still appear.
  EXPECT_EQ(hal_->gelesen(12), S{kAudioProcessPropertyPID});  // stops at the first failure
  EXPECT_EQ(hal_->gelesen(13), (S{kAudioProcessPropertyPID, kAudioProcessPropertyIsRunningInput}));
  EXPECT_EQ(hal_->gelesen(14), alleVier);
}

}  // namespace
}  // namespace zavren::test
