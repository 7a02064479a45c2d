// Property reads of the simulated audio system through the seam: values,
// sizes, null texts, the statuses of wrong reads, and the read faults of a
// scenario (always, the first N reads, a time window; status or size).
#include <gtest/gtest.h>
#include <unistd.h>

#include "plattform/simulation/simuliertes_audio_system.h"
#include "coreaudio/simulation_hilfen.h"

namespace zavren::test {
namespace {

using namespace zavren::simulation;

// Three processes, two devices and one tap. Objects 102 and 103 share pid 812. Object 102 has an
// empty bundle identifier and 103 has none, so the tests can tell an empty text from a null one
// and see which of two objects a shared pid translates to.
Szenario kleinesSystem() {
  Szenario s;
  s.prozesse = {prozess(101, 700, "com.beispiel.browser", false, true), prozess(102, 812, "", true, false),
                prozess(103, 812, std::nullopt, true, true)};
  s.geraete = {Geraet{50, "SimLautsprecher", 48000}, Geraet{51, "SimKopfhoerer", 44100}};
  s.taps = {VorhandenerTap{60, "FREMD"}};
  return s;
}


// Object 1 is the system object. Its lists come back in scenario order, and each object's
// properties give back the values set in the scenario.
TEST(SimulationEigenschaftenTest, SystemobjektUndProzesse) {
  auto sim = handgesteuert(kleinesSystem());
  EXPECT_EQ(liste(*sim, 1, kAudioHardwarePropertyProcessObjectList),
            std::make_pair(OSStatus{0}, std::vector<AudioObjectID>{101, 102, 103}));
  EXPECT_EQ(liste(*sim, 1, kAudioHardwarePropertyDevices),
            std::make_pair(OSStatus{0}, std::vector<AudioObjectID>{50, 51}));
  EXPECT_EQ(liste(*sim, 1, kAudioHardwarePropertyTapList), std::make_pair(OSStatus{0}, std::vector<AudioObjectID>{60}));
  // Without a named default, the first device.
  EXPECT_EQ(wert<AudioObjectID>(*sim, 1, kAudioHardwarePropertyDefaultOutputDevice), std::make_pair(OSStatus{0}, 50u));

  EXPECT_EQ(wert<std::int32_t>(*sim, 101, kAudioProcessPropertyPID, -1), std::make_pair(OSStatus{0}, 700));
  EXPECT_EQ(wert<std::uint32_t>(*sim, 101, kAudioProcessPropertyIsRunningInput), std::make_pair(OSStatus{0}, 0u));
  EXPECT_EQ(wert<std::uint32_t>(*sim, 101, kAudioProcessPropertyIsRunningOutput), std::make_pair(OSStatus{0}, 1u));
  EXPECT_EQ(wert<std::uint32_t>(*sim, 103, kAudioProcessPropertyIsRunningInput), std::make_pair(OSStatus{0}, 1u));
  // A text, an empty text, and no text at all.
  EXPECT_EQ(text(*sim, 101, kAudioProcessPropertyBundleID).second, std::optional<std::string>("com.beispiel.browser"));
  EXPECT_EQ(text(*sim, 102, kAudioProcessPropertyBundleID).second, std::optional<std::string>(""));
  EXPECT_EQ(text(*sim, 103, kAudioProcessPropertyBundleID), std::make_pair(OSStatus{0}, std::optional<std::string>()));

  EXPECT_EQ(text(*sim, 51, kAudioDevicePropertyDeviceUID).second, std::optional<std::string>("SimKopfhoerer"));
  EXPECT_EQ(wert<double>(*sim, 51, kAudioDevicePropertyNominalSampleRate), std::make_pair(OSStatus{0}, 44100.0));
  EXPECT_EQ(text(*sim, 60, kAudioTapPropertyUID).second, std::optional<std::string>("FREMD"));
  // With 2 channels of 32 bits each, one frame takes 2 × 4 = 8 bytes, which is what mBytesPerFrame
  // must show.
  auto [s, format] = wert<AudioStreamBasicDescription>(*sim, 60, kAudioTapPropertyFormat);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(format.mFormatID, static_cast<std::uint32_t>(kAudioFormatLinearPCM));
  EXPECT_EQ(format.mChannelsPerFrame, 2u);
  EXPECT_EQ(format.mBitsPerChannel, 32u);
  EXPECT_EQ(format.mFormatFlags, 9u);  // float, packed
  EXPECT_EQ(format.mBytesPerFrame, 8u);

  // Size queries report bytes. Three 4-byte ids give 12. A text property reports the size of one
  // string reference, 8 here, not the length of its 20-character text.
  EXPECT_EQ(groesse(*sim, 1, kAudioHardwarePropertyProcessObjectList), std::make_pair(OSStatus{0}, 12u));
  EXPECT_EQ(groesse(*sim, 101, kAudioProcessPropertyBundleID), std::make_pair(OSStatus{0}, 8u));
  EXPECT_EQ(groesse(*sim, 60, kAudioTapPropertyFormat),
            std::make_pair(OSStatus{0}, static_cast<std::uint32_t>(sizeof(AudioStreamBasicDescription))));
}

// Translation answers status 0 even for an unknown pid, giving object 0. Pid 812 belongs to both
// 102 and 103 and yields 102.
TEST(SimulationEigenschaftenTest, PidUebersetzung) {
  auto sim = handgesteuert(kleinesSystem());
  EXPECT_EQ(objektVonPID(*sim, 700), std::make_pair(OSStatus{0}, 101u));
  EXPECT_EQ(objektVonPID(*sim, 812), std::make_pair(OSStatus{0}, 102u));  // the first of two
  EXPECT_EQ(objektVonPID(*sim, 4242), std::make_pair(OSStatus{0}, 0u));
  auto a = glob(kAudioHardwarePropertyTranslatePIDToProcessObject);
  AudioObjectID objekt = 0;
  std::uint32_t g = 4;
  // Without a pid as qualifier, the translation read fails with kAudio_ParamError instead of
  // answering object 0.
  EXPECT_EQ(sim->AudioObjectGetPropertyData(1, &a, 0, nullptr, &g, &objekt), kAudio_ParamError);
}

// An unknown object fails with kAudioHardwareBadObjectError for both the size query and the data
// read. A known object asked for another kind of object's property (a pid on a device, a rate on a
// process) fails with kAudioHardwareUnknownPropertyError.
TEST(SimulationEigenschaftenTest, FalscheLesungenAntwortenWieDiePlattform) {
  auto sim = handgesteuert(kleinesSystem());
  EXPECT_EQ(wert<std::int32_t>(*sim, 999, kAudioProcessPropertyPID).first, kAudioHardwareBadObjectError);
  EXPECT_EQ(groesse(*sim, 999, kAudioProcessPropertyPID).first, kAudioHardwareBadObjectError);
  EXPECT_EQ(wert<std::int32_t>(*sim, 50, kAudioProcessPropertyPID).first, kAudioHardwareUnknownPropertyError);
  EXPECT_EQ(wert<double>(*sim, 101, kAudioDevicePropertyNominalSampleRate).first, kAudioHardwareUnknownPropertyError);

  // The same pid selector in a scope other than the global one counts as an unknown property.
  AudioObjectPropertyAddress ausgabeBereich{kAudioProcessPropertyPID, ZAVREN_VIERER('o', 'u', 't', 'p'), 0};
  std::int32_t pid = 0;
  std::uint32_t g = 4;
  EXPECT_EQ(sim->AudioObjectGetPropertyData(101, &ausgabeBereich, 0, nullptr, &g, &pid),
            kAudioHardwareUnknownPropertyError);

  // A buffer too small for a fixed-size value; a list takes whole ids only.
  auto a = glob(kAudioProcessPropertyPID);
  std::uint16_t klein = 0;
  g = 2;
  // Two bytes cannot hold the 4-byte pid, so the read fails rather than writing part of it.
  EXPECT_EQ(sim->AudioObjectGetPropertyData(101, &a, 0, nullptr, &g, &klein), kAudioHardwareBadPropertySizeError);
  auto l = glob(kAudioHardwarePropertyProcessObjectList);
  AudioObjectID ids[3] = {};
  // A 10-byte buffer fits two whole 4-byte ids. The read succeeds, reports 8 bytes and fills the
  // first two slots, so the second holds 102.
  g = 10;
  EXPECT_EQ(sim->AudioObjectGetPropertyData(1, &l, 0, nullptr, &g, ids), 0);
  EXPECT_EQ(g, 8u);
  EXPECT_EQ(ids[1], 102u);
}

// ---- read faults ------------------------------------------------------------------------------

struct FehlerFall {
  const char* name;
  Lesefehler fehler;
  // (time in ms, expected status of a 'ppid' data read of object 101) in order
  std::vector<std::pair<std::int64_t, OSStatus>> lesungen;
};

// Builds a fault on the pid of object 101 with the given status. Count, skip and window keep their
// defaults, and the "immer" case shows that this means every read, at any time.
Lesefehler pidFehler(OSStatus status) {
  Lesefehler f;
  f.objekt = 101;
  f.eigenschaft = kAudioProcessPropertyPID;
  f.status = status;
  return f;
}

// The time window is half-open: a read at 100 ms fails and one at 200 ms passes. auslassen lets
// that many matching reads pass first, and anzahl then limits how many fail. In "nach N im
// Fenster" the 50 ms read lies outside and is not counted. The 150 ms read is the one let pass,
// the 160 ms read fails, and from 170 ms on reads pass because the single failure is used up.
TEST(SimulationEigenschaftenTest, LesefehlerNachAnzahlUndZeit) {
  Lesefehler immer = pidFehler(kAudioHardwareBadObjectError);
  Lesefehler ersteZwei = pidFehler(-50);
  ersteZwei.anzahl = 2;
  Lesefehler fenster = pidFehler(kAudioHardwareUnspecifiedError);
  fenster.vonMs = 100;
  fenster.bisMs = 200;
  Lesefehler ersteImFenster = fenster;
  ersteImFenster.anzahl = 1;
  Lesefehler nachZwei = pidFehler(-50);
  nachZwei.auslassen = 2;
  Lesefehler dritterUndVierter = nachZwei;
  dritterUndVierter.anzahl = 2;
  Lesefehler zweiterImFenster = fenster;
  zweiterImFenster.auslassen = 1;
  zweiterImFenster.anzahl = 1;
  const std::vector<FehlerFall> faelle = {
      {"immer", immer, {{0, kAudioHardwareBadObjectError}, {5000, kAudioHardwareBadObjectError}}},
      {"erste N", ersteZwei, {{0, -50}, {0, -50}, {0, 0}, {0, 0}}},
      {"Zeitfenster",
       fenster,
       {{99, 0}, {100, kAudioHardwareUnspecifiedError}, {199, kAudioHardwareUnspecifiedError}, {200, 0}}},
      {"erste N im Fenster", ersteImFenster, {{50, 0}, {150, kAudioHardwareUnspecifiedError}, {160, 0}}},
      {"nach N", nachZwei, {{0, 0}, {0, 0}, {0, -50}, {0, -50}, {0, -50}}},
      {"nach N die nächsten M", dritterUndVierter, {{0, 0}, {0, 0}, {0, -50}, {0, -50}, {0, 0}}},
      // Reads outside the window do not count towards the ones let pass.
      {"nach N im Fenster",
       zweiterImFenster,
       {{50, 0}, {150, 0}, {160, kAudioHardwareUnspecifiedError}, {170, 0}, {250, 0}}},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    Szenario s = kleinesSystem();
    s.lesefehler = {fall.fehler};
    // Each case gets a fresh simulation, so reads made in one case do not count towards the next
    // case's skips or failures.
    auto sim = handgesteuert(s);
    for (const auto& [ms, status] : fall.lesungen) {
      // Moves the simulation's time to the read's moment; the window cases depend on this.
      sim->zeitSetzen(ms);
      EXPECT_EQ(wert<std::int32_t>(*sim, 101, kAudioProcessPropertyPID).first, status) << "bei " << ms << " ms";
    }
    // Only that property of that object.
    EXPECT_EQ(wert<std::int32_t>(*sim, 102, kAudioProcessPropertyPID).first, 0);
    EXPECT_EQ(wert<std::uint32_t>(*sim, 101, kAudioProcessPropertyIsRunningOutput).first, 0);
  }
}

// A fault with a size but no status keeps the read successful and changes only the reported size.
// A fault limited to the size query leaves data reads alone.
TEST(SimulationEigenschaftenTest, FalscheGroesseUndAbfrageArt) {
  Szenario s = kleinesSystem();
  Lesefehler zweiBytes;
  zweiBytes.objekt = 101;
  zweiBytes.eigenschaft = kAudioProcessPropertyIsRunningInput;
  zweiBytes.groesse = 2;
  Lesefehler nurGroessenAbfrage;
  nurGroessenAbfrage.objekt = kAudioObjectSystemObject;
  nurGroessenAbfrage.eigenschaft = kAudioHardwarePropertyProcessObjectList;
  nurGroessenAbfrage.status = kAudioHardwareNotRunningError;
  nurGroessenAbfrage.abfrage = Abfrage::groesse;
  nurGroessenAbfrage.anzahl = 1;
  Lesefehler textGroesse;
  textGroesse.objekt = 101;
  textGroesse.eigenschaft = kAudioProcessPropertyBundleID;
  textGroesse.groesse = 3;
  Lesefehler listeGroesse;
  listeGroesse.objekt = kAudioObjectSystemObject;
  listeGroesse.eigenschaft = kAudioHardwarePropertyDevices;
  listeGroesse.groesse = 0;
  s.lesefehler = {zweiBytes, nurGroessenAbfrage, textGroesse, listeGroesse};
  auto sim = handgesteuert(s);

  auto a = glob(kAudioProcessPropertyIsRunningInput);
  std::uint32_t w = 0xFFFFFFFF;
  std::uint32_t g = 4;
  // The data read succeeds but reports 2 bytes, and the size query reports the same 2.
  EXPECT_EQ(sim->AudioObjectGetPropertyData(101, &a, 0, nullptr, &g, &w), 0);
  EXPECT_EQ(g, 2u);
  EXPECT_EQ(groesse(*sim, 101, kAudioProcessPropertyIsRunningInput), std::make_pair(OSStatus{0}, 2u));

  // Only the first size query fails, since anzahl is 1. The list read right after still returns
  // all three ids.
  EXPECT_EQ(groesse(*sim, 1, kAudioHardwarePropertyProcessObjectList).first, kAudioHardwareNotRunningError);
  EXPECT_EQ(liste(*sim, 1, kAudioHardwarePropertyProcessObjectList).second.size(), 3u);

  // The reference stays whole so the caller can release it.
  auto b = glob(kAudioProcessPropertyBundleID);
  CFStringRef ref = nullptr;
  g = 8;
  EXPECT_EQ(sim->AudioObjectGetPropertyData(101, &b, 0, nullptr, &g, &ref), 0);
  EXPECT_EQ(g, 3u);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(CFStringText(ref), "com.beispiel.browser");
  CFRelease(ref);

  // A size fault of 0 makes the device list's size query report an empty list, although two
  // devices exist.
  EXPECT_EQ(groesse(*sim, 1, kAudioHardwarePropertyDevices), std::make_pair(OSStatus{0}, 0u));
}

// The test process's own pid gets no special handling: it translates to its object and its pid
// reads back like any other.
TEST(SimulationEigenschaftenTest, EigenePIDIstEinNormalerProzess) {
  Szenario s;
  s.prozesse = {prozess(7, ::getpid(), std::nullopt, true)};
  auto sim = handgesteuert(s);
  EXPECT_EQ(objektVonPID(*sim, ::getpid()), std::make_pair(OSStatus{0}, 7u));
  EXPECT_EQ(wert<std::int32_t>(*sim, 7, kAudioProcessPropertyPID).second, ::getpid());
  // No device at all: no default output device.
  EXPECT_EQ(wert<AudioObjectID>(*sim, 1, kAudioHardwarePropertyDefaultOutputDevice, 77u),
            std::make_pair(OSStatus{0}, 0u));
}

}  // namespace
}  // namespace zavren::test
