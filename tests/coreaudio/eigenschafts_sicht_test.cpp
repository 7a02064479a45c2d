// The property dispatch over a backend's view: which selectors each kind of
// object answers, with which status a read fails, and the values a read
// hands back.
#include "coreaudio/eigenschafts_sicht.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coreaudio/cf_string.h"

namespace zavren {
namespace {

// System object 1, process 10 (pid 77, input on, bundle "com.a"), device
// 20 (UID "lautsprecher", 44100 Hz), tap 30 (UID "TAP").
class KleineSicht final : public EigenschaftsSicht {
 public:
  // Only the four fixed ids have a kind; every other id maps to keins, which the dispatch answers
  // with the bad-object status.
  Art artVon(AudioObjectID o) override {
    switch (o) {
      case kAudioObjectSystemObject:
        return Art::system;
      case 10:
        return Art::prozess;
      case 20:
        return Art::geraet;
      case 30:
        return Art::tap;
      default:
        return Art::keins;
    }
  }
  std::span<const AudioObjectID> prozessObjekte() override { return prozesse_; }
  std::span<const AudioObjectID> geraete() override { return geraete_; }
  std::span<const AudioObjectID> taps() override { return taps_; }
  AudioObjectID standardAusgabe() override { return 20; }
  // Only pid 77 maps to a process object; every other pid maps to kAudioObjectUnknown.
  AudioObjectID prozessMitPID(pid_t pid) override { return pid == 77 ? 10 : kAudioObjectUnknown; }
  Prozess prozess(AudioObjectID) override { return {77, true, false}; }
  // The counter lets a test check that a size query never fetches the bundle.
  std::optional<std::string_view> bundle(AudioObjectID) override {
    ++bundleAbfragen;
    return "com.a";
  }
  // Tap 30 has the UID "TAP", and every other id gets "lautsprecher".
  std::string_view uid(AudioObjectID o) override { return o == 30 ? "TAP" : "lautsprecher"; }
  double rate(AudioObjectID) override { return 44100.0; }
  AudioStreamBasicDescription tapFormat(AudioObjectID) override {
    AudioStreamBasicDescription f{};
    f.mSampleRate = 44100.0;
    f.mChannelsPerFrame = 2;
    return f;
  }
  int bundleAbfragen = 0;

 private:
  std::vector<AudioObjectID> prozesse_{10};
  std::vector<AudioObjectID> geraete_{20};
  std::vector<AudioObjectID> taps_{30};
};

// By default the address uses global scope and the main element, which is the only combination the
// dispatch accepts in these cases.
AudioObjectPropertyAddress adresse(AudioObjectPropertySelector s,
                                   AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
                                   AudioObjectPropertyElement element = kAudioObjectPropertyElementMain) {
  return {s, scope, element};
}

struct SichtFall {
  const char* name;
  AudioObjectID objekt;
  AudioObjectPropertyAddress adresse;
  OSStatus status;
  // Checked only when status is 0.
  std::uint32_t groesse;  // of the answer, when it succeeds
};

// Each case is a size query. An unknown object gives the bad-object status even with a wrong
// scope, so the object is checked before the scope. A known object with a non-global scope or with
// element 1 gives the unknown-property status, and so does a selector that does not belong to the
// object's kind, such as ppid on the system object. Successful sizes are 4 for ids and flags, 8
// for the rate, the size of a reference for strings, and sizeof(AudioStreamBasicDescription) for
// the tap format.
TEST(EigenschaftsSichtTest, WelchesObjektWasBeantwortet) {
  // A string answer reports the size of one reference, not the length of the text.
  constexpr auto kRef = static_cast<std::uint32_t>(sizeof(CFStringRef));
  const std::vector<SichtFall> faelle = {
      {"unbekanntes Objekt", 99, adresse(kAudioProcessPropertyPID), kAudioHardwareBadObjectError, 0},
      {"unbekanntes Objekt, falscher Bereich", 99,
       adresse(kAudioProcessPropertyPID, ZAVREN_VIERER('o', 'u', 't', 'p')), kAudioHardwareBadObjectError, 0},
      {"falscher Bereich", 10, adresse(kAudioProcessPropertyPID, ZAVREN_VIERER('o', 'u', 't', 'p')),
       kAudioHardwareUnknownPropertyError, 0},
      {"falsches Element", 10, adresse(kAudioProcessPropertyPID, kAudioObjectPropertyScopeGlobal, 1),
       kAudioHardwareUnknownPropertyError, 0},
      {"prs#", kAudioObjectSystemObject, adresse(kAudioHardwarePropertyProcessObjectList), 0, 4},
      {"dev#", kAudioObjectSystemObject, adresse(kAudioHardwarePropertyDevices), 0, 4},
      {"tps#", kAudioObjectSystemObject, adresse(kAudioHardwarePropertyTapList), 0, 4},
      {"dOut", kAudioObjectSystemObject, adresse(kAudioHardwarePropertyDefaultOutputDevice), 0, 4},
      {"id2p Groesse", kAudioObjectSystemObject, adresse(kAudioHardwarePropertyTranslatePIDToProcessObject), 0, 4},
      {"ppid am System", kAudioObjectSystemObject, adresse(kAudioProcessPropertyPID),
       kAudioHardwareUnknownPropertyError, 0},
      {"ppid", 10, adresse(kAudioProcessPropertyPID), 0, 4},
      {"piri", 10, adresse(kAudioProcessPropertyIsRunningInput), 0, 4},
      {"piro", 10, adresse(kAudioProcessPropertyIsRunningOutput), 0, 4},
      {"pbid", 10, adresse(kAudioProcessPropertyBundleID), 0, kRef},
      {"nsrt am Prozess", 10, adresse(kAudioDevicePropertyNominalSampleRate), kAudioHardwareUnknownPropertyError, 0},
      {"uid ", 20, adresse(kAudioDevicePropertyDeviceUID), 0, kRef},
      {"nsrt", 20, adresse(kAudioDevicePropertyNominalSampleRate), 0, 8},
      {"tuid am Geraet", 20, adresse(kAudioTapPropertyUID), kAudioHardwareUnknownPropertyError, 0},
      {"tuid", 30, adresse(kAudioTapPropertyUID), 0, kRef},
      {"tfmt", 30, adresse(kAudioTapPropertyFormat), 0,
       static_cast<std::uint32_t>(sizeof(AudioStreamBasicDescription))},
      {"uid  am Tap", 30, adresse(kAudioDevicePropertyDeviceUID), kAudioHardwareUnknownPropertyError, 0},
  };
  for (const auto& fall : faelle) {
    KleineSicht sicht;
    EigenschaftsAntwort antwort;
    // With true, the selection and the answer give only a size, so beantworten accepts a null data
    // pointer.
    const OSStatus status = eigenschaftAuswaehlen(sicht, true, fall.objekt, fall.adresse, 0, nullptr, antwort);
    EXPECT_EQ(status, fall.status) << fall.name;
    // A failed selection leaves nothing to answer.
    if (status != 0) continue;
    std::uint32_t groesse = 0;
    EXPECT_EQ(antwort.beantworten(true, &groesse, nullptr), 0) << fall.name;
    EXPECT_EQ(groesse, fall.groesse) << fall.name;
    // A size query never looks for a bundle id.
    EXPECT_EQ(sicht.bundleAbfragen, 0) << fall.name;
  }
}

// Reading the translation needs a qualifier of exactly sizeof(pid_t). No qualifier, or an 8-byte
// one, gives kAudio_ParamError, while the size query in the test above succeeds without one.
TEST(EigenschaftsSichtTest, PidWirdZumProzessobjektNurMitQualifier) {
  KleineSicht sicht;
  const auto a = adresse(kAudioHardwarePropertyTranslatePIDToProcessObject);
  EigenschaftsAntwort antwort;
  const std::int64_t zuGross = 77;
  EXPECT_EQ(eigenschaftAuswaehlen(sicht, false, kAudioObjectSystemObject, a, 0, nullptr, antwort), kAudio_ParamError);
  EXPECT_EQ(eigenschaftAuswaehlen(sicht, false, kAudioObjectSystemObject, a, sizeof(zuGross), &zuGross, antwort),
            kAudio_ParamError);
  // The same antwort is reused, so each selection must replace the answer before it. The second
  // pid expects kAudioObjectUnknown in place of the earlier 10.
  for (const auto& [pid, erwartet] : std::vector<std::pair<pid_t, AudioObjectID>>{{77, 10}, {78, kAudioObjectUnknown}}) {
    ASSERT_EQ(eigenschaftAuswaehlen(sicht, false, kAudioObjectSystemObject, a, sizeof(pid), &pid, antwort), 0);
    // Starting from 1234 shows that the answer actually writes the id, even when the id is
    // kAudioObjectUnknown.
    AudioObjectID gefunden = 1234;
    std::uint32_t groesse = sizeof(gefunden);
    ASSERT_EQ(antwort.beantworten(false, &groesse, &gefunden), 0);
    EXPECT_EQ(gefunden, erwartet) << pid;
  }
}

// Values come from the view: the bundle is handed over as a new string reference, and the input
// flag as a uint32 equal to 1.
TEST(EigenschaftsSichtTest, TexteUndWerteKommenAusDerSicht) {
  KleineSicht sicht;
  EigenschaftsAntwort antwort;
  ASSERT_EQ(eigenschaftAuswaehlen(sicht, false, 10, adresse(kAudioProcessPropertyBundleID), 0, nullptr, antwort), 0);
  CFStringRef text = nullptr;
  std::uint32_t groesse = sizeof(text);
  ASSERT_EQ(antwort.beantworten(false, &groesse, &text), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(CFStringText(text), "com.a");
  // The read handed over an owned reference, so the caller releases it.
  CFRelease(text);

  ASSERT_EQ(eigenschaftAuswaehlen(sicht, false, 10, adresse(kAudioProcessPropertyIsRunningInput), 0, nullptr, antwort),
            0);
  std::uint32_t laeuft = 0;
  groesse = sizeof(laeuft);
  ASSERT_EQ(antwort.beantworten(false, &groesse, &laeuft), 0);
  EXPECT_EQ(laeuft, 1u);
}

}  // namespace
}  // namespace zavren
