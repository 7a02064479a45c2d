// What every backend behind the audio seam must answer the same way, run
// against each of them: the simulation, `keins` (no audio system: every call
// answers 'stop', only the host clock runs), and the backend on the Linux
// sound servers on a private PulseAudio and a private PipeWire server. The
// layers above the seam rely on exactly these answers: status numbers for
// bad objects and parameters, the system lists and their listeners, the
// default output device and its listener on the queue given, taps that
// record exactly the processes their description includes, aggregate devices
// that are listed while they exist, input procedures that run on a thread of
// the backend between start and stop with continuous sample times, and one
// monotonic host clock. A backend that cannot be set up fails its rows
// (hilfen/vertrag_umgebung.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include "capture/sitzung_beschreibung.h"
#include "coreaudio/audio_hal.h"
#include "coreaudio/simulation_hilfen.h"
#include "hilfen/prozess.h"
#include "hilfen/vertrag_umgebung.h"
#include "lifecycle/dispatch.h"

namespace zavren::test {
namespace {

using namespace std::chrono_literals;

// ---- the suite ---------------------------------------------------------------------------

std::string neueUUID() { return vertragUUID(); }

// Upper-cases both copies byte by byte and compares them, so two UUID strings that differ only in
// letter case count as equal; the cast to unsigned char keeps std::toupper defined for bytes above
// 127, and the by-value parameters leave the callers' strings unchanged.
bool gleichOhneGross(std::string a, std::string b) {
  std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::toupper(c); });
  std::transform(b.begin(), b.end(), b.begin(), [](unsigned char c) { return std::toupper(c); });
  return a == b;
}

// True when id occurs anywhere in ids; how often it occurs and in what order the list comes do not
// matter.
bool enthaelt(const std::vector<AudioObjectID>& ids, AudioObjectID id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The argument is the list of process objects handed on to vertragTap; an empty list gives the
// description that the default sitzungAnlegen uses.
CATapDescription tapBeschreibung(std::vector<AudioObjectID> ohne) { return vertragTap(std::move(ohne)); }

// What every backend answers, `keins` included.
class AudioHALVertrag : public VertragTest {
 protected:
  // Destroys only what the test still has on record, in reverse order of creation: procedures
  // first, then the aggregate device, then the tap it was built on. Tests that destroy something
  // themselves reset the field to kAudioObjectUnknown or call procVergessen, so nothing is
  // destroyed twice. The statuses are not checked here, and the whole block is skipped when no
  // environment was set up.
  void TearDown() override {
    if (umgebung_) {
      for (auto [geraet, proc] : procs_) hal().AudioDeviceDestroyIOProcID(geraet, proc);
      if (geraet_ != kAudioObjectUnknown) hal().AudioHardwareDestroyAggregateDevice(geraet_);
      if (tap_ != kAudioObjectUnknown) hal().AudioHardwareDestroyProcessTap(tap_);
    }
    // Ends the backend only after its objects are gone; hal() dereferences umgebung_, so nothing
    // may call it after this point.
    umgebung_.reset();
  }
  // Dereferences umgebung_ unchecked; callable only between set-up and the reset in TearDown.
  AudioHAL& hal() { return umgebung_->hal(); }

  // Reads the system's default output device. The status check is an EXPECT, so a failed read
  // records the failure but still returns whatever ID wert produced.
  AudioObjectID standardAusgabe() {
    auto [status, id] = wert<AudioObjectID>(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
    EXPECT_EQ(status, 0);
    return id;
  }

  // The process object of a pid once the backend has seen it (a real
  // server's clients appear a little after they start).
  AudioObjectID prozessObjekt(pid_t pid) {
    // Each poll overwrites objekt, with kAudioObjectUnknown on a non-zero status. If the wait runs
    // out, the caller therefore gets kAudioObjectUnknown, which every caller asserts against.
    AudioObjectID objekt = kAudioObjectUnknown;
    warteBis([&] {
      auto [status, id] = objektVonPID(hal(), pid);
      objekt = status == 0 ? id : AudioObjectID{kAudioObjectUnknown};
      return objekt != kAudioObjectUnknown;
    });
    return objekt;
  }

  // A tap and an aggregate device on it, kept for TearDown.
  void sitzungAnlegen(const CATapDescription& beschreibung) {
    // The UUID is stored before the tap exists because the aggregate description refers to the tap
    // by it. ASSERTs in a void helper only leave the helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    tapUID_ = beschreibung.UUID;
    ASSERT_EQ(hal().AudioHardwareCreateProcessTap(beschreibung, &tap_), 0);
    ASSERT_NE(tap_, kAudioObjectUnknown);
    // A fresh UUID per session gives each device its own UID; a second device with the same UID is
    // refused (see TapUndAggregatGelistetBisZerstoert).
    geraetUID_ = "com.zavrenstack.zavren-audio." + neueUUID();
    ASSERT_EQ(hal().AudioHardwareCreateAggregateDevice(aggregatBeschreibung(geraetUID_, tapUID_), &geraet_), 0);
    ASSERT_NE(geraet_, kAudioObjectUnknown);
  }
  // The default session: a tap built from an empty process list.
  void sitzungAnlegen() { sitzungAnlegen(tapBeschreibung({})); }
  // Destroys what sitzungAnlegen made (for tests that build several).
  void sitzungAbbauen() {
    // Same order as TearDown, but each status is checked. procs_ is cleared and both IDs are reset
    // so that TearDown finds nothing left to destroy.
    for (auto [geraet, proc] : procs_) EXPECT_EQ(hal().AudioDeviceDestroyIOProcID(geraet, proc), 0);
    procs_.clear();
    EXPECT_EQ(hal().AudioHardwareDestroyAggregateDevice(geraet_), 0);
    EXPECT_EQ(hal().AudioHardwareDestroyProcessTap(tap_), 0);
    geraet_ = tap_ = kAudioObjectUnknown;
  }
  // An input procedure on the session's device, destroyed in TearDown.
  AudioDeviceIOProcID procAnlegen(AudioDeviceIOBlock block) {
    // Created without a queue (nullptr); queue-based procedures are refused, see the status table.
    // The pair is recorded only when a procedure came back, so TearDown never passes a null
    // procedure.
    AudioDeviceIOProcID proc = nullptr;
    EXPECT_EQ(hal().AudioDeviceCreateIOProcIDWithBlock(&proc, geraet_, nullptr, std::move(block)), 0);
    EXPECT_NE(proc, nullptr);
    if (proc != nullptr) procs_.emplace_back(geraet_, proc);
    return proc;
  }
  // For a procedure that the test itself ended, directly or with its device; removing every entry
  // with that ID keeps TearDown from destroying it again.
  void procVergessen(AudioDeviceIOProcID proc) {
    std::erase_if(procs_, [proc](const auto& p) { return p.second == proc; });
  }

  // kAudioObjectUnknown in these fields means nothing to destroy in TearDown.
  AudioObjectID tap_ = kAudioObjectUnknown;
  AudioObjectID geraet_ = kAudioObjectUnknown;
  // Device and procedure are stored together because destroying a procedure needs both.
  std::vector<std::pair<AudioObjectID, AudioDeviceIOProcID>> procs_;
  std::string tapUID_;
  std::string geraetUID_;
};

// What only a backend with an audio system does.
class AudioHALVertragMitSystem : public AudioHALVertrag {};

// An object ID that the cases use as one no backend has, for both unknown objects and unknown
// devices.
constexpr AudioObjectID kKeinObjekt = 0x7A7A0001;

// Status numbers: a table of calls that must fail, and how; none writes its
// out-parameter. Without an audio system a malformed call fails as with one,
// every other one answers 'stop'.
TEST_P(AudioHALVertrag, StatusZahlenFuerFalscheObjekteUndParameter) {
  // Without an audio system no default device can be read, so a fixed ID is used. Only the `vorne`
  // cases reach past the NotRunning answer there, and those fail on their other parameters
  // whatever the ID.
  const bool ohneSystem = !umgebung_->hatAudioSystem();
  const AudioObjectID ausgabe = ohneSystem ? AudioObjectID{50} : standardAusgabe();
  const auto dOut = glob(kAudioHardwarePropertyDefaultOutputDevice);
  const auto unbekannt = glob(ZAVREN_VIERER('z', 'z', 'z', 'z'));
  const auto id2p = glob(kAudioHardwarePropertyTranslatePIDToProcessObject);
  // Out-variables shared by reference among all case lambdas; cases that read reset groesse to 4
  // because "Puffer zu klein" leaves it at 2.
  std::uint32_t groesse = 4;
  AudioObjectID id = 0;
  AudioDeviceIOProcID proc = nullptr;
  // A block that does nothing: these cases only test whether creation is accepted.
  const AudioDeviceIOBlock leer = [](const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                                     AudioBufferList*, const AudioTimeStamp*) {};
  // A registrable listener, in contrast to ohneFunktion below: a non-null pointer to an empty
  // std::function, which must be refused like a null pointer.
  const auto listener = std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
      [](std::uint32_t, const AudioObjectPropertyAddress*) {});
  const auto queue = dispatch::queue_create("vertrag.status");
  // A valid description whose UUID is then emptied, so only the missing UUID can cause the
  // refusal.
  auto beschreibungOhneUUID = tapBeschreibung({});
  beschreibungOhneUUID.UUID.clear();

  const auto ohneFunktion =
      std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>();
  auto beschreibungOhneForm = tapBeschreibung({});
  // UUID-shaped, but the last character is not a hex digit.
  beschreibungOhneForm.UUID = "5A7E0000-0000-4000-8000-00000000000G";
  // Used only for its size: the qualifier case passes sizeof pid together with a null qualifier
  // pointer.
  pid_t pid = 1;

  // `vorne`: a malformed call, answered alike whatever the backend (also
  // without an audio system); the others need the backend's state.
  struct Fall {
    // Label printed with a failing expectation.
    const char* was;
    std::function<OSStatus()> aufruf;
    OSStatus erwartet;
    // True when the call must fail on its parameters alone, so `keins` gives the same answer as a
    // backend with a system.
    bool vorne = false;
  };
  // The cases run in table order on shared state. proc stays nullptr throughout because every
  // creation here fails, so the start and stop cases pass a null procedure. The listener is never
  // registered, which is why removing it counts as a parameter error.
  const std::vector<Fall> faelle = {
      {"Größe eines unbekannten Objekts",
       [&] { return hal().AudioObjectGetPropertyDataSize(kKeinObjekt, &dOut, 0, nullptr, &groesse); },
       kAudioHardwareBadObjectError},
      {"Wert eines unbekannten Objekts",
       [&] { groesse = 4; return hal().AudioObjectGetPropertyData(kKeinObjekt, &dOut, 0, nullptr, &groesse, &id); },
       kAudioHardwareBadObjectError},
      {"unbekannte Eigenschaft des Systems",
       [&] { groesse = 4; return hal().AudioObjectGetPropertyData(kAudioObjectSystemObject, &unbekannt, 0, nullptr, &groesse, &id); },
       kAudioHardwareUnknownPropertyError},
      {"Puffer zu klein",
       [&] { groesse = 2; return hal().AudioObjectGetPropertyData(kAudioObjectSystemObject, &dOut, 0, nullptr, &groesse, &id); },
       kAudioHardwareBadPropertySizeError},
      {"keine Adresse",
       [&] { groesse = 4; return hal().AudioObjectGetPropertyData(kAudioObjectSystemObject, nullptr, 0, nullptr, &groesse, &id); },
       kAudio_ParamError, true},
      {"Größe ohne Adresse",
       [&] { return hal().AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, nullptr, 0, nullptr, &groesse); },
       kAudio_ParamError, true},
      {"kein Größenzeiger",
       [&] { return hal().AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &dOut, 0, nullptr, nullptr); },
       kAudio_ParamError, true},
      {"kein Größenzeiger beim Lesen",
       [&] { return hal().AudioObjectGetPropertyData(kAudioObjectSystemObject, &dOut, 0, nullptr, nullptr, &id); },
       kAudio_ParamError, true},
      {"kein Ziel",
       [&] { groesse = 4; return hal().AudioObjectGetPropertyData(kAudioObjectSystemObject, &dOut, 0, nullptr, &groesse, nullptr); },
       kAudio_ParamError, true},
      {"Qualifier mit Größe, aber ohne Zeiger",
       [&] { groesse = 4; return hal().AudioObjectGetPropertyData(kAudioObjectSystemObject, &id2p, sizeof pid, nullptr, &groesse, &id); },
       kAudio_ParamError, true},
      {"Pid-Übersetzung ohne Pid",
       [&] { groesse = 4; return hal().AudioObjectGetPropertyData(kAudioObjectSystemObject, &id2p, 0, nullptr, &groesse, &id); },
       kAudio_ParamError},
      {"Listener auf unbekanntem Objekt",
       [&] { return hal().AudioObjectAddPropertyListenerBlock(kKeinObjekt, &dOut, queue, listener); },
       kAudioHardwareBadObjectError},
      {"Listener ohne Adresse",
       [&] { return hal().AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, nullptr, queue, listener); },
       kAudio_ParamError, true},
      {"Listener ohne Queue",
       [&] { return hal().AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &dOut, nullptr, listener); },
       kAudio_ParamError, true},
      {"Listener ohne Block",
       [&] { return hal().AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &dOut, queue, nullptr); },
       kAudio_ParamError, true},
      {"Listener mit leerem Block",
       [&] { return hal().AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &dOut, queue, ohneFunktion); },
       kAudio_ParamError, true},
      {"Listener ohne Adresse entfernen",
       [&] { return hal().AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, nullptr, queue, listener); },
       kAudio_ParamError, true},
      {"nie angemeldeten Listener entfernen",
       [&] { return hal().AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &dOut, queue, listener); },
       kAudio_ParamError},
      {"Tap ohne UUID", [&] { return hal().AudioHardwareCreateProcessTap(beschreibungOhneUUID, &id); }, kAudio_ParamError,
       true},
      {"Tap mit einer UUID, die keine ist", [&] { return hal().AudioHardwareCreateProcessTap(beschreibungOhneForm, &id); },
       kAudio_ParamError, true},
      {"Tap ohne Ziel", [&] { return hal().AudioHardwareCreateProcessTap(tapBeschreibung({}), nullptr); }, kAudio_ParamError,
       true},
      {"unbekannten Tap zerstören", [&] { return hal().AudioHardwareDestroyProcessTap(kKeinObjekt); },
       kAudioHardwareBadObjectError},
      {"Aggregat auf fehlendem Tap",
       [&] { return hal().AudioHardwareCreateAggregateDevice(aggregatBeschreibung("com.zavrenstack.zavren-audio.X", neueUUID()), &id); },
       kAudio_ParamError},
      {"Aggregat ohne UID",
       [&] { return hal().AudioHardwareCreateAggregateDevice(aggregatBeschreibung("", neueUUID()), &id); },
       kAudio_ParamError},
      {"Aggregat ohne Ziel",
       [&] { return hal().AudioHardwareCreateAggregateDevice(aggregatBeschreibung("com.zavrenstack.zavren-audio.Y", neueUUID()), nullptr); },
       kAudio_ParamError, true},
      {"unbekanntes Aggregat zerstören", [&] { return hal().AudioHardwareDestroyAggregateDevice(kKeinObjekt); },
       kAudioHardwareBadObjectError},
      {"Eingabeprozedur auf unbekanntem Gerät",
       [&] { return hal().AudioDeviceCreateIOProcIDWithBlock(&proc, kKeinObjekt, nullptr, leer); },
       kAudioHardwareBadDeviceError},
      {"Eingabeprozedur auf einem Ausgabegerät",
       [&] { return hal().AudioDeviceCreateIOProcIDWithBlock(&proc, ausgabe, nullptr, leer); },
       kAudioHardwareUnsupportedOperationError},
      {"Eingabeprozedur mit Queue",
       [&] { return hal().AudioDeviceCreateIOProcIDWithBlock(&proc, ausgabe, queue, leer); },
       kAudioHardwareUnsupportedOperationError, true},
      {"Eingabeprozedur ohne Block",
       [&] { return hal().AudioDeviceCreateIOProcIDWithBlock(&proc, ausgabe, nullptr, nullptr); },
       kAudio_ParamError, true},
      {"Eingabeprozedur ohne Ziel",
       [&] { return hal().AudioDeviceCreateIOProcIDWithBlock(nullptr, ausgabe, nullptr, leer); },
       kAudio_ParamError, true},
      {"Start auf unbekanntem Gerät", [&] { return hal().AudioDeviceStart(kKeinObjekt, proc); },
       kAudioHardwareBadDeviceError},
      {"Stopp auf unbekanntem Gerät", [&] { return hal().AudioDeviceStop(kKeinObjekt, proc); },
       kAudioHardwareBadDeviceError},
      {"Stopp auf einem Ausgabegerät", [&] { return hal().AudioDeviceStop(ausgabe, proc); },
       kAudioHardwareIllegalOperationError},
  };
  // Sentinel set after the table is built and before any call; it is checked afterwards to show
  // that no failed call wrote to id, the tap and aggregate cases included.
  id = 0x5A5A;
  // Example: "Puffer zu klein" expects kAudioHardwareNotRunningError under `keins` and
  // kAudioHardwareBadPropertySizeError elsewhere; "keine Adresse" expects kAudio_ParamError under
  // both.
  for (const auto& f : faelle)
    EXPECT_EQ(f.aufruf(), ohneSystem && !f.vorne ? kAudioHardwareNotRunningError : f.erwartet) << f.was;
  EXPECT_EQ(id, AudioObjectID{0x5A5A}) << "no failed call writes its out-parameter";
  EXPECT_EQ(proc, nullptr) << "no failed call writes its out-parameter";

  // A pid that plays and records nothing has no process object; that is an
  // answer, not an error.
  pid_t niemand = 0x3FFFFFF0;
  // A full-size buffer and a marker value, so the result shows whether anything was written.
  groesse = 4;
  id = 99;
  // With a system the lookup succeeds with status 0 and writes kAudioObjectUnknown; under `keins`
  // it answers NotRunning and leaves the marker 99 in place.
  EXPECT_EQ(hal().AudioObjectGetPropertyData(kAudioObjectSystemObject, &id2p, sizeof niemand, &niemand, &groesse, &id),
            ohneSystem ? kAudioHardwareNotRunningError : 0);
  EXPECT_EQ(id, ohneSystem ? AudioObjectID{99} : AudioObjectID{kAudioObjectUnknown});
}

TEST_P(AudioHALVertragMitSystem, ProzesseMitPidLaufzustandUndKennung) {
  // Both waits allow for clients that a real server lists only some time after they start.
  const AudioObjectID spieler = prozessObjekt(umgebung_->spielerPid());
  const AudioObjectID aufnehmer = prozessObjekt(umgebung_->aufnehmerPid());
  ASSERT_NE(spieler, kAudioObjectUnknown);
  ASSERT_NE(aufnehmer, kAudioObjectUnknown);
  // Two processes must map to two distinct objects.
  EXPECT_NE(spieler, aufnehmer);

  auto [status, prozesse] = liste(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(enthaelt(prozesse, spieler));
  EXPECT_TRUE(enthaelt(prozesse, aufnehmer));
  // Round trip for every listed process: object to pid, then pid back to the same object.
  for (AudioObjectID p : prozesse) {
    auto [s, pid] = wert<std::int32_t>(hal(), p, kAudioProcessPropertyPID);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(objektVonPID(hal(), pid).second, p) << "every listed process is found by its pid";
  }
  EXPECT_EQ(wert<std::int32_t>(hal(), spieler, kAudioProcessPropertyPID).second, umgebung_->spielerPid());
  // Running flags are polled because a server may report a stream late; the opposite flag of each
  // process is read once and must be 0.
  EXPECT_TRUE(warteBis([&] { return wert<std::uint32_t>(hal(), spieler, kAudioProcessPropertyIsRunningOutput).second == 1; }));
  EXPECT_EQ(wert<std::uint32_t>(hal(), spieler, kAudioProcessPropertyIsRunningInput).second, 0u);
  EXPECT_TRUE(warteBis([&] { return wert<std::uint32_t>(hal(), aufnehmer, kAudioProcessPropertyIsRunningInput).second == 1; }));
  EXPECT_EQ(wert<std::uint32_t>(hal(), aufnehmer, kAudioProcessPropertyIsRunningOutput).second, 0u);
  // Status and text are compared as one pair, so a failed read fails here even if the text would
  // match.
  EXPECT_EQ(text(hal(), spieler, kAudioProcessPropertyBundleID),
            std::make_pair(OSStatus{0}, std::optional<std::string>(kVertragSpielerBundle)));
  // A device property asked of a process object is unknown there.
  EXPECT_EQ(wert<double>(hal(), spieler, kAudioDevicePropertyNominalSampleRate).first, kAudioHardwareUnknownPropertyError);
}

// The environment must offer at least two devices, each with a non-empty UID and a positive
// nominal rate.
TEST_P(AudioHALVertragMitSystem, GeraeteListeMitStandardausgabe) {
  const AudioObjectID dOut = standardAusgabe();
  ASSERT_NE(dOut, kAudioObjectUnknown);
  auto [status, geraete] = liste(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(enthaelt(geraete, dOut));
  EXPECT_GE(geraete.size(), 2u);
  for (AudioObjectID g : geraete) {
    auto [s, uid] = text(hal(), g, kAudioDevicePropertyDeviceUID);
    EXPECT_EQ(s, 0);
    EXPECT_TRUE(uid && !uid->empty()) << g;
    EXPECT_GT(wert<double>(hal(), g, kAudioDevicePropertyNominalSampleRate).second, 0.0) << g;
  }
  // No taps before anyone creates one: an empty list, not an error.
  EXPECT_EQ(groesse(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyTapList),
            std::make_pair(OSStatus{0}, std::uint32_t{0}));
}

TEST_P(AudioHALVertragMitSystem, StandardwechselRuftListenerAufSeinerQueue) {
  // The old default is kept to prove afterwards that the default really changed.
  const AudioObjectID vorher = standardAusgabe();
  const auto adresse = glob(kAudioHardwarePropertyDefaultOutputDevice);
  const auto queue = dispatch::queue_create("vertrag.listener");
  std::atomic<int> aufrufe{0};
  std::atomic<int> aufFremderQueue{0};
  // The listener captures the queue by value and counts calls made while another queue is current;
  // both counters are atomic because the listener runs on the queue's thread, not on the test's.
  const auto listener = std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
      [&, queue](std::uint32_t, const AudioObjectPropertyAddress*) {
        if (!dispatch::queue_is_current(queue)) ++aufFremderQueue;
        ++aufrufe;
      });
  ASSERT_EQ(hal().AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &adresse, queue, listener), 0);
  // Makes the environment switch its default output device.
  umgebung_->standardWechseln();
  EXPECT_TRUE(warteBis([&] { return aufrufe.load() > 0; }));
  EXPECT_EQ(aufFremderQueue.load(), 0);
  const AudioObjectID nachher = standardAusgabe();
  EXPECT_NE(nachher, vorher);
  // The new default carries kVertragZweiteRate; zustand() is printed to help when the rate is
  // wrong.
  EXPECT_EQ(wert<double>(hal(), nachher, kAudioDevicePropertyNominalSampleRate).second, kVertragZweiteRate)
      << umgebung_->zustand();
  EXPECT_TRUE(enthaelt(liste(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyDevices).second, nachher));

  // Removal takes the same address, queue and block as registration. A second removal of the same
  // triple must fail like removing one never registered.
  EXPECT_EQ(hal().AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &adresse, queue, listener), 0);
  EXPECT_EQ(hal().AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &adresse, queue, listener),
            kAudio_ParamError)
      << "removed once";
}

TEST_P(AudioHALVertragMitSystem, TapUndAggregatGelistetBisZerstoert) {
  const AudioObjectID spieler = prozessObjekt(umgebung_->spielerPid());
  // A tap built with the player process named in its list.
  auto beschreibung = tapBeschreibung({spieler});
  ASSERT_EQ(hal().AudioHardwareCreateProcessTap(beschreibung, &tap_), 0);
  ASSERT_NE(tap_, kAudioObjectUnknown);
  // Recorded only after creation succeeded, so the UID check below compares against the UUID the
  // tap was made with.
  tapUID_ = beschreibung.UUID;
  EXPECT_TRUE(enthaelt(liste(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyTapList).second, tap_));
  auto [uidStatus, uid] = text(hal(), tap_, kAudioTapPropertyUID);
  EXPECT_EQ(uidStatus, 0);
  // The backend may report the UID in a different letter case, so the comparison ignores case.
  EXPECT_TRUE(uid && gleichOhneGross(*uid, tapUID_));
  // A second tap with the same UUID is refused; since failed calls leave their out-parameter
  // alone, tap_ still holds the first tap for the steps below.
  EXPECT_EQ(hal().AudioHardwareCreateProcessTap(beschreibung, &tap_), kAudioHardwareIllegalOperationError)
      << "one tap per UUID";

  // Taps deliver 32-bit float linear PCM with at least one channel; the input procedure tests rely
  // on that 4-byte sample size.
  auto [formatStatus, format] = wert<AudioStreamBasicDescription>(hal(), tap_, kAudioTapPropertyFormat);
  EXPECT_EQ(formatStatus, 0);
  EXPECT_EQ(format.mFormatID, static_cast<std::uint32_t>(kAudioFormatLinearPCM));
  EXPECT_EQ(format.mBitsPerChannel, 32u);
  EXPECT_TRUE(format.mFormatFlags & kAudioFormatFlagIsFloat);
  EXPECT_GE(format.mChannelsPerFrame, 1u);

  geraetUID_ = "com.zavrenstack.zavren-audio." + neueUUID();
  // The sub-tap is named in lower case: UUIDs compare without case.
  std::string kleinUID = tapUID_;
  std::transform(kleinUID.begin(), kleinUID.end(), kleinUID.begin(), [](unsigned char c) { return std::tolower(c); });
  // The aggregate names its sub-tap by the lower-case UUID, and creation must still find the tap.
  ASSERT_EQ(hal().AudioHardwareCreateAggregateDevice(aggregatBeschreibung(geraetUID_, kleinUID), &geraet_), 0);
  ASSERT_NE(geraet_, kAudioObjectUnknown);
  EXPECT_TRUE(enthaelt(liste(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyDevices).second, geraet_));
  // Unlike the tap UID, the device UID must come back exactly as given, letter case included.
  EXPECT_EQ(text(hal(), geraet_, kAudioDevicePropertyDeviceUID).second, std::optional<std::string>(geraetUID_));
  // An aggregate on a tap runs at the rate of the default output device.
  EXPECT_EQ(wert<double>(hal(), geraet_, kAudioDevicePropertyNominalSampleRate).second,
            wert<double>(hal(), standardAusgabe(), kAudioDevicePropertyNominalSampleRate).second);
  AudioObjectID zweites = 0;
  // Same UID, different letter case of the sub-tap: still refused, and zweites is not written.
  EXPECT_EQ(hal().AudioHardwareCreateAggregateDevice(aggregatBeschreibung(geraetUID_, tapUID_), &zweites),
            kAudioHardwareIllegalOperationError)
      << "one device per UID";
  // Asked to destroy the default output device, which is no aggregate device, the backend must
  // refuse.
  EXPECT_EQ(hal().AudioHardwareDestroyAggregateDevice(standardAusgabe()), kAudioHardwareIllegalOperationError)
      << "only aggregate devices are destroyed";

  // Copies keep the IDs for the second destroy attempts; each field is reset right after its
  // object is gone, so TearDown does not destroy it again. The device goes before the tap it is
  // built on.
  const AudioObjectID geraet = geraet_, tap = tap_;
  EXPECT_EQ(hal().AudioHardwareDestroyAggregateDevice(geraet), 0);
  geraet_ = kAudioObjectUnknown;
  EXPECT_EQ(hal().AudioHardwareDestroyProcessTap(tap), 0);
  tap_ = kAudioObjectUnknown;
  // A second destroy of either object answers BadObject, not success.
  EXPECT_EQ(hal().AudioHardwareDestroyAggregateDevice(geraet), kAudioHardwareBadObjectError) << "destroyed once";
  EXPECT_EQ(hal().AudioHardwareDestroyProcessTap(tap), kAudioHardwareBadObjectError) << "destroyed once";
  // They may stay listed a little while the system removes them, then go.
  EXPECT_TRUE(warteBis([&] {
    return !enthaelt(liste(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyDevices).second, geraet) &&
           !enthaelt(liste(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyTapList).second, tap);
  }));
}

// What the input procedure's block saw; written only by the block, read by
// the test after the procedure stopped or through the atomic counter.
struct Beobachtung {
  // Calls beyond this many are still counted in aufrufe but leave no record.
  static constexpr std::size_t kPlatz = 4096;
  // The block stores the count with release after filling slot n; a reader that loads it with
  // acquire sees every slot below the count written.
  std::atomic<std::size_t> aufrufe{0};
  std::atomic<bool> aufTestFaden{false};
  std::atomic<bool> ungueltigerPuffer{false};
  // Set before the start so that the block can tell whether it runs on the test's thread.
  std::thread::id testFaden;
  // The tap's channel count, which each buffer list is checked against.
  std::uint32_t kanaele = 0;
  std::vector<std::uint64_t> hostzeiten = std::vector<std::uint64_t>(kPlatz);
  std::vector<double> probenzeiten = std::vector<double>(kPlatz);  // mSampleTime, or -1 when not valid
  std::vector<std::uint32_t> frames = std::vector<std::uint32_t>(kPlatz);
};

TEST_P(AudioHALVertragMitSystem, EingabeprozedurLaeuftZwischenStartUndStopp) {
  ASSERT_NO_FATAL_FAILURE(sitzungAnlegen());
  const auto format = wert<AudioStreamBasicDescription>(hal(), tap_, kAudioTapPropertyFormat).second;
  const double rate = wert<double>(hal(), geraet_, kAudioDevicePropertyNominalSampleRate).second;
  ASSERT_GT(rate, 0.0);
  // Shared with the block so that the records outlive the block's captures whichever ends first.
  auto b = std::make_shared<Beobachtung>();
  b->testFaden = std::this_thread::get_id();
  b->kanaele = format.mChannelsPerFrame;
  AudioDeviceIOProcID proc = nullptr;
  ASSERT_EQ(hal().AudioDeviceCreateIOProcIDWithBlock(
                &proc, geraet_, nullptr,
                [b](const AudioTimeStamp*, const AudioBufferList* ein, const AudioTimeStamp* zeit, AudioBufferList*,
                    const AudioTimeStamp*) {
                  // Only the block writes aufrufe, so a relaxed load gives this call's slot index.
                  const std::size_t n = b->aufrufe.load(std::memory_order_relaxed);
                  if (std::this_thread::get_id() == b->testFaden) b->aufTestFaden = true;
                  std::uint32_t frames = 0;
                  // A call counts as invalid when it has no buffer, no data, no timestamp or no
                  // valid host time; its frame count then stays 0.
                  if (ein == nullptr || ein->mNumberBuffers < 1 || ein->mBuffers[0].mData == nullptr ||
                      zeit == nullptr || !(zeit->mFlags & kAudioTimeStampHostTimeValid)) {
                    b->ungueltigerPuffer = true;
                  } else {
                    const AudioBuffer& p = ein->mBuffers[0];
                    // The channel count is the first buffer's channels times the number of
                    // buffers. Example: one interleaved stereo buffer gives 2, and two mono
                    // buffers give 1 × 2 = 2.
                    const std::uint32_t kanaele = p.mNumberChannels * ein->mNumberBuffers;
                    // The byte size must hold whole frames of 4-byte floats. Example: 2 channels
                    // and 4096 bytes give 4096 % 8 == 0, i.e. 512 frames. With 0 channels the
                    // channel test already fails, so the || never reaches the modulo.
                    if (kanaele != b->kanaele || p.mDataByteSize % (4 * p.mNumberChannels) != 0) b->ungueltigerPuffer = true;
                    // max(…, 1) keeps this division defined even for a buffer that reports 0
                    // channels.
                    frames = p.mDataByteSize / (4 * std::max<std::uint32_t>(p.mNumberChannels, 1));
                  }
                  // Only the first kPlatz calls are recorded; later ones are counted and checked
                  // but not stored.
                  if (n < Beobachtung::kPlatz) {
                    b->hostzeiten[n] = zeit ? zeit->mHostTime : 0;
                    // -1 marks a call whose timestamp has no valid sample time; the continuity
                    // check below then counts a break.
                    b->probenzeiten[n] =
                        zeit && (zeit->mFlags & kAudioTimeStampSampleTimeValid) ? zeit->mSampleTime : -1.0;
                    b->frames[n] = frames;
                  }
                  // Published last, so the test never reads a slot the block has not yet filled.
                  b->aufrufe.store(n + 1, std::memory_order_release);
                }),
            0);
  ASSERT_NE(proc, nullptr);
  // Creation alone must not run the block.
  EXPECT_EQ(b->aufrufe.load(), 0u) << "nothing runs before the start";

  // Lower bound for every recorded host time.
  const std::uint64_t vorStart = hal().AudioGetCurrentHostTime();
  ASSERT_EQ(hal().AudioDeviceStart(geraet_, proc), 0);
  // At least a second of input, at the pace of real time: also when the
  // server has nothing to play the procedure keeps running.
  ASSERT_TRUE(warteBis([&] {
    const std::size_t n = std::min(b->aufrufe.load(std::memory_order_acquire), Beobachtung::kPlatz);
    if (n < 2) return false;
    return hal().AudioConvertHostTimeToNanos(b->hostzeiten[n - 1]) - hal().AudioConvertHostTimeToNanos(b->hostzeiten[0]) >
           1'000'000'000ull;
  }));
  ASSERT_EQ(hal().AudioDeviceStop(geraet_, proc), 0);
  // Upper bound for every recorded host time, taken just after the stop has returned.
  const std::uint64_t nachStopp = hal().AudioGetCurrentHostTime();
  const std::size_t gesehen = b->aufrufe.load(std::memory_order_acquire);
  // Stop has returned: the block is not running and does not run again.
  const std::uint64_t spaeter = hal().AudioGetCurrentHostTime();
  warteBis([&] { return hal().AudioConvertHostTimeToNanos(hal().AudioGetCurrentHostTime()) -
                            hal().AudioConvertHostTimeToNanos(spaeter) > 200'000'000ull; });
  EXPECT_EQ(b->aufrufe.load(), gesehen) << "the block ran after AudioDeviceStop returned";

  // The block must have run on a thread of the backend, never on the test's.
  EXPECT_FALSE(b->aufTestFaden.load()) << "the block runs on a thread of the backend";
  EXPECT_FALSE(b->ungueltigerPuffer.load()) << "every buffer holds float frames of the tap's channels, with a host time";
  // Only recorded calls are examined.
  const std::size_t n = std::min(gesehen, Beobachtung::kPlatz);
  ASSERT_GE(n, 2u);
  // The first input time must carry a valid sample time; -1 would fail here.
  EXPECT_GE(b->probenzeiten[0], 0.0) << "the input time carries a valid sample time";
  std::uint64_t frames = 0;
  std::size_t probenzeitBrueche = 0;
  // Each host time lies between the start and the stop and rises strictly from call to call.
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_GE(b->hostzeiten[i], vorStart) << i;
    EXPECT_LE(b->hostzeiten[i], nachStopp) << i;
    if (i > 0) {
      EXPECT_GT(b->hostzeiten[i], b->hostzeiten[i - 1]) << "host times rise, " << i;
      // The sample time counts the frames delivered: each call's first
      // frame follows on from the last one's, without a gap or an overlap.
      if (b->probenzeiten[i] != b->probenzeiten[i - 1] + b->frames[i - 1] && ++probenzeitBrueche == 1) {
        ADD_FAILURE() << "sample time of call " << i << " is " << b->probenzeiten[i] << " after "
                      << b->probenzeiten[i - 1] << " + " << b->frames[i - 1] << " frames";
      }
    }
    // The last call's frames are left out: the span runs from the first call's host time to the
    // last one's, and that covers only the frames of calls 0 to n−2. Example: three calls 10 ms
    // apart with 480 frames each give 960 frames over 0.02 s, i.e. 48000 per second.
    if (i + 1 < n) frames += b->frames[i];
  }
  EXPECT_EQ(probenzeitBrueche, 0u) << "calls whose sample time does not continue the last one's";
  // The frames delivered match the time they span (generously: the pace, not
  // the precision, is the contract).
  const double sekunden = static_cast<double>(hal().AudioConvertHostTimeToNanos(b->hostzeiten[n - 1]) -
                                              hal().AudioConvertHostTimeToNanos(b->hostzeiten[0])) / 1e9;
  // The measured pace must lie within 25 % of the device's nominal rate.
  EXPECT_NEAR(static_cast<double>(frames) / sekunden, rate, rate * 0.25);

  EXPECT_EQ(hal().AudioDeviceDestroyIOProcID(geraet_, proc), 0);
  // Once destroyed, the procedure cannot be started again.
  EXPECT_EQ(hal().AudioDeviceStart(geraet_, proc), kAudioHardwareIllegalOperationError) << "a destroyed procedure";
}

// What a block saw, shared with it so that it outlives a test that ends
// early while the procedure still runs.
struct Zaehler {
  // Incremented by every call of the block.
  std::atomic<std::size_t> aufrufe{0};
  // Host time of the most recent call, or 0 before any call with a timestamp.
  std::atomic<std::uint64_t> letzteHostzeit{0};
};

// The block holds the Zaehler by shared_ptr, so the counter lives as long as the block, even past
// the end of the test.
AudioDeviceIOBlock zaehlenderBlock(std::shared_ptr<Zaehler> z) {
  return [z](const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp* zeit, AudioBufferList*,
             const AudioTimeStamp*) {
    if (zeit) z->letzteHostzeit.store(zeit->mHostTime);
    z->aufrufe.fetch_add(1);
  };
}

// True when no call comes for a while: only a backend that ended its
// procedure stays silent, one that runs calls several times in this span.
bool bleibtStill(AudioHAL& hal, const Zaehler& z) {
  // Waits 300 ms of the backend's host clock, ignoring warteBis's result, and reports whether the
  // count stayed the same over that span.
  const std::size_t gesehen = z.aufrufe.load();
  const std::uint64_t ab = hal.AudioConvertHostTimeToNanos(hal.AudioGetCurrentHostTime());
  warteBis([&] { return hal.AudioConvertHostTimeToNanos(hal.AudioGetCurrentHostTime()) - ab > 300'000'000ull; });
  return z.aufrufe.load() == gesehen;
}

// Destroying what a running procedure hangs on ends it: the aggregate device
// (with all its procedures) or the procedure itself.
TEST_P(AudioHALVertragMitSystem, ZerstoerenWaehrendDerLaufBeendetDieProzedur) {
  // One round per way to end a running procedure.
  struct Fall {
    const char* was;
    bool aggregat;
    OSStatus stoppDanach;  // AudioDeviceStop on the same device and procedure afterwards
  };
  for (const Fall& f : {Fall{"Aggregat zerstören", true, kAudioHardwareBadDeviceError},
                        Fall{"Prozedur zerstören", false, kAudioHardwareIllegalOperationError}}) {
    SCOPED_TRACE(f.was);
    // Each round builds its own session and destroys it at the end, so the next round starts with
    // empty fields.
    ASSERT_NO_FATAL_FAILURE(sitzungAnlegen());
    auto z = std::make_shared<Zaehler>();
    const AudioDeviceIOProcID proc = procAnlegen(zaehlenderBlock(z));
    ASSERT_EQ(hal().AudioDeviceStart(geraet_, proc), 0);
    // The procedure must really run before anything is destroyed.
    ASSERT_TRUE(warteBis([&] { return z->aufrufe.load() > 0; }));
    // Kept because geraet_ is reset in the aggregate round but the calls below still need the old
    // ID.
    const AudioObjectID geraet = geraet_;
    if (f.aggregat) {
      ASSERT_EQ(hal().AudioHardwareDestroyAggregateDevice(geraet_), 0);
      geraet_ = kAudioObjectUnknown;
    } else {
      ASSERT_EQ(hal().AudioDeviceDestroyIOProcID(geraet_, proc), 0);
    }
    // In both rounds the procedure is gone: with its device, or destroyed directly. Forgetting it
    // keeps TearDown from destroying it again.
    procVergessen(proc);
    EXPECT_TRUE(bleibtStill(hal(), *z)) << "the procedure ended with what it ran on";
    // Example: after the aggregate is destroyed, Stop answers BadDevice; after only the procedure
    // is destroyed, the device still exists and Stop answers IllegalOperation. Start answers the
    // same way.
    EXPECT_EQ(hal().AudioDeviceStop(geraet, proc), f.stoppDanach);
    EXPECT_EQ(hal().AudioDeviceStart(geraet, proc), f.stoppDanach) << "nothing left to start";
    // Only in the procedure round does the device still exist.
    if (geraet_ != kAudioObjectUnknown) {
      EXPECT_EQ(hal().AudioHardwareDestroyAggregateDevice(geraet_), 0);
    }
    EXPECT_EQ(hal().AudioHardwareDestroyProcessTap(tap_), 0);
    geraet_ = tap_ = kAudioObjectUnknown;
  }
}

// Start, stop, start again: the same procedure runs a second time, with
// host times after those of its first run.
TEST_P(AudioHALVertragMitSystem, NeustartNachStopp) {
  ASSERT_NO_FATAL_FAILURE(sitzungAnlegen());
  auto z = std::make_shared<Zaehler>();
  const AudioDeviceIOProcID proc = procAnlegen(zaehlenderBlock(z));
  // Three start–stop runs of the same procedure.
  for (int lauf = 0; lauf < 3; ++lauf) {
    SCOPED_TRACE(lauf);
    // Count and last host time before this run; in the first run the host time is still 0.
    const std::size_t vorher = z->aufrufe.load();
    const std::uint64_t hostzeitVorher = z->letzteHostzeit.load();
    ASSERT_EQ(hal().AudioDeviceStart(geraet_, proc), 0);
    // Three new calls show the procedure runs again, and its last host time must exceed every host
    // time of the earlier runs.
    ASSERT_TRUE(warteBis([&] { return z->aufrufe.load() >= vorher + 3; })) << "the procedure runs again";
    EXPECT_GT(z->letzteHostzeit.load(), hostzeitVorher);
    ASSERT_EQ(hal().AudioDeviceStop(geraet_, proc), 0);
    EXPECT_TRUE(bleibtStill(hal(), *z)) << "stopped";
  }
  // What ran three times goes like anything else once destroyed.
  const AudioObjectID tap = tap_, geraet = geraet_;
  sitzungAbbauen();
  // Polls until neither the device nor the tap is listed any more.
  const bool weg = warteBis([&] {
    return !enthaelt(liste(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyDevices).second, geraet) &&
           !enthaelt(liste(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyTapList).second, tap);
  });
  EXPECT_TRUE(weg) << "the tap or the aggregate device stays listed\n" << umgebung_->zustand();
}

// A stop that comes before the system has set the recording up (right after
// the start) still ends it: once destroyed, the tap and the device go.
TEST_P(AudioHALVertragMitSystem, StoppGleichNachDemStartLaesstNichtsZurueck) {
  ASSERT_NO_FATAL_FAILURE(sitzungAnlegen());
  // The counter's only owner is the block; nothing here reads it.
  const AudioDeviceIOProcID proc = procAnlegen(zaehlenderBlock(std::make_shared<Zaehler>()));
  // Ten start–stop pairs back to back with no wait in between, so each stop comes while the
  // backend may still be setting the recording up.
  for (int lauf = 0; lauf < 10; ++lauf) {
    ASSERT_EQ(hal().AudioDeviceStart(geraet_, proc), 0) << lauf;
    ASSERT_EQ(hal().AudioDeviceStop(geraet_, proc), 0) << lauf;
  }
  const AudioObjectID tap = tap_, geraet = geraet_;
  // Ends the procedures, the device and the tap; both must then leave the system lists.
  sitzungAbbauen();
  EXPECT_TRUE(warteBis([&] {
    return !enthaelt(liste(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyDevices).second, geraet) &&
           !enthaelt(liste(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyTapList).second, tap);
  })) << "the tap or the aggregate device stays listed\n" << umgebung_->zustand();
}

// A block cannot stop or destroy its procedure or its device (it would wait
// for itself): each call answers 'nope' at once and leaves it running;
// starting itself answers 0 (it runs). A stop from outside still ends it.
TEST_P(AudioHALVertragMitSystem, StoppAusDemEigenenBlock) {
  ASSERT_NO_FATAL_FAILURE(sitzungAnlegen());
  // State the block reads and writes from the backend's thread.
  struct Innen {
    AudioHAL* hal = nullptr;
    AudioObjectID geraet = kAudioObjectUnknown;
    // Set only after procAnlegen returns and before the start, so the block reads the right
    // procedure.
    std::atomic<AudioDeviceIOProcID> proc{nullptr};
    std::atomic<std::size_t> aufrufe{0};
    // The status fields start at 1, so a 0 or an error code can only come from the block's own
    // call.
    std::atomic<OSStatus> stopp{1};
    std::atomic<OSStatus> zerstoeren{1};
    std::atomic<OSStatus> geraetZerstoeren{1};
    std::atomic<OSStatus> start{1};
    std::atomic<bool> zurueck{false};
  };
  auto innen = std::make_shared<Innen>();
  innen->hal = &hal();
  innen->geraet = geraet_;
  const AudioDeviceIOProcID proc = procAnlegen([innen](const AudioTimeStamp*, const AudioBufferList*,
                                                      const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*) {
    // fetch_add returns the old count, so only the first call makes the calls from inside, in the
    // order stop, destroy procedure, destroy device, start.
    if (innen->aufrufe.fetch_add(1) == 0) {
      innen->stopp = innen->hal->AudioDeviceStop(innen->geraet, innen->proc.load());
      innen->zerstoeren = innen->hal->AudioDeviceDestroyIOProcID(innen->geraet, innen->proc.load());
      innen->geraetZerstoeren = innen->hal->AudioHardwareDestroyAggregateDevice(innen->geraet);
      innen->start = innen->hal->AudioDeviceStart(innen->geraet, innen->proc.load());
      // Set after all four statuses are stored, so once the test sees it, it reads final values.
      innen->zurueck = true;
    }
  });
  innen->proc = proc;
  ASSERT_EQ(hal().AudioDeviceStart(geraet_, proc), 0);
  ASSERT_TRUE(warteBis([&] { return innen->zurueck.load(); })) << "the calls from inside the block return";
  EXPECT_EQ(innen->stopp.load(), kAudioHardwareIllegalOperationError);
  EXPECT_EQ(innen->zerstoeren.load(), kAudioHardwareIllegalOperationError);
  EXPECT_EQ(innen->geraetZerstoeren.load(), kAudioHardwareIllegalOperationError);
  EXPECT_EQ(innen->start.load(), 0);
  const std::size_t danach = innen->aufrufe.load();
  // Two more calls than were counted after the inner calls show the procedure kept running.
  EXPECT_TRUE(warteBis([&] { return innen->aufrufe.load() > danach + 2; })) << "the procedure runs on";
  // A stop from outside the block still succeeds.
  EXPECT_EQ(hal().AudioDeviceStop(geraet_, proc), 0);
}

// A procedure belongs to the device it was made on: with another aggregate
// device every call on it answers 'nope' and leaves it be.
TEST_P(AudioHALVertragMitSystem, ProzedurGehoertZuIhremGeraet) {
  ASSERT_NO_FATAL_FAILURE(sitzungAnlegen());
  auto z = std::make_shared<Zaehler>();
  const AudioDeviceIOProcID proc = procAnlegen(zaehlenderBlock(z));
  // A second tap, on which a second aggregate is built.
  const CATapDescription zweiterTap = tapBeschreibung({});
  AudioObjectID tap = kAudioObjectUnknown, anderes = kAudioObjectUnknown;
  ASSERT_EQ(hal().AudioHardwareCreateProcessTap(zweiterTap, &tap), 0);
  ASSERT_EQ(hal().AudioHardwareCreateAggregateDevice(
                aggregatBeschreibung("com.zavrenstack.zavren-audio." + neueUUID(), zweiterTap.UUID), &anderes),
            0);
  // Start, stop and destroy of the procedure on the wrong device are refused and leave it
  // untouched.
  EXPECT_EQ(hal().AudioDeviceStart(anderes, proc), kAudioHardwareIllegalOperationError);
  EXPECT_EQ(hal().AudioDeviceStop(anderes, proc), kAudioHardwareIllegalOperationError);
  EXPECT_EQ(hal().AudioDeviceDestroyIOProcID(anderes, proc), kAudioHardwareIllegalOperationError);
  // The second device and its tap are removed before the procedure is used again.
  EXPECT_EQ(hal().AudioHardwareDestroyAggregateDevice(anderes), 0);
  EXPECT_EQ(hal().AudioHardwareDestroyProcessTap(tap), 0);
  // Still there on its own device.
  ASSERT_EQ(hal().AudioDeviceStart(geraet_, proc), 0);
  EXPECT_TRUE(warteBis([&] { return z->aufrufe.load() > 0; }));
  EXPECT_EQ(hal().AudioDeviceStop(geraet_, proc), 0);
}

// The mono mix (average of all channels) of what an input procedure
// delivered, readable while it runs.
struct Mitschnitt {
  // A power of two, so masking with kPlatz − 1 turns the write index into a ring position.
  // Example: sample 262145 lands in slot 1.
  static constexpr std::size_t kPlatz = std::size_t{1} << 18;  // over 5 s at 48 kHz
  // Atomic floats so that letzte can read while the block writes.
  std::unique_ptr<std::atomic<float>[]> proben = std::make_unique<std::atomic<float>[]>(kPlatz);
  std::atomic<std::uint64_t> anzahl{0};
  std::atomic<std::uint32_t> kanaele{0};  // of the latest buffer list

  // A first pass adds up the channels of every buffer that has data and takes the fewest frames
  // among those buffers, so each of them holds frame i. Example: a mono buffer of 1024 bytes and a
  // stereo buffer of 2048 bytes give c = 3 and 256 frames. Empty buffers are skipped.
  void aufnehmen(const AudioBufferList* ein) {
    if (ein == nullptr) return;
    std::uint32_t c = 0;
    std::uint32_t frames = UINT32_MAX;
    for (std::uint32_t p = 0; p < ein->mNumberBuffers; ++p) {
      const AudioBuffer& b = ein->mBuffers[p];
      if (b.mData == nullptr || b.mNumberChannels == 0) continue;
      c += b.mNumberChannels;
      frames = std::min(frames, b.mDataByteSize / (4 * b.mNumberChannels));
    }
    // Without any usable channel nothing is written, and UINT32_MAX never serves as a frame count.
    if (c == 0) return;
    kanaele.store(c);
    const std::uint64_t a = anzahl.load(std::memory_order_relaxed);
    // Each frame is the average of all c channels; within a buffer, sample k of frame i sits at i
    // × channels + k.
    for (std::uint32_t i = 0; i < frames; ++i) {
      float summe = 0;
      for (std::uint32_t p = 0; p < ein->mNumberBuffers; ++p) {
        const AudioBuffer& b = ein->mBuffers[p];
        if (b.mData == nullptr || b.mNumberChannels == 0) continue;
        for (std::uint32_t k = 0; k < b.mNumberChannels; ++k)
          summe += static_cast<const float*>(b.mData)[i * b.mNumberChannels + k];
      }
      proben[(a + i) & (kPlatz - 1)].store(summe / static_cast<float>(c), std::memory_order_relaxed);
    }
    // The new count is published after the samples, with release, to pair with the acquire in
    // letzte.
    anzahl.store(a + frames, std::memory_order_release);
  }
  // The latest n samples, or nothing while fewer have come.
  std::vector<float> letzte(std::size_t n) const {
    // Example: with a = 1000 and n = 200, the samples 800 to 999 are returned, oldest first.
    const std::uint64_t a = anzahl.load(std::memory_order_acquire);
    if (a < n) return {};
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = proben[(a - n + i) & (kPlatz - 1)].load(std::memory_order_relaxed);
    return v;
  }
};

// Which of the two players' tones a tap must carry. An included tone plays at
// kVertragTonAmplitude; an excluded one must be gone, not merely quieter (on
// the real servers the backend records per stream, so nothing of it leaks).
struct TapFall {
  // Label for SCOPED_TRACE.
  const char* was;
  // Whether the named processes are left out (true) or are the only ones recorded (false), judging
  // by the tables below.
  bool exklusiv;
  // Whether the tap is a one-channel tap instead of a two-channel mixdown.
  bool mono;
  // Whether the player's process object goes into the tap's list.
  bool spielerGenannt;
  // Whether the other player's process object goes into the list.
  bool andererGenannt;
  // Expected result: the player's tone is in the recording.
  bool spielerHoerbar;
  // Expected result: the other player's tone is in the recording.
  bool andererHoerbar;
};

// An included tone must measure more than ten times what an excluded one may.
constexpr double kHoerbar = 0.1;   // of an included tone (it plays at 0.25)
constexpr double kStill = 0.01;    // at most, of an excluded one (-40 dBFS)

class AudioHALVertragTap : public AudioHALVertragMitSystem {
 protected:
  // Builds a tap from the case's flags, records from it until every expected tone is heard, then
  // checks the level of each tone and the channel count, and tears the session down.
  void hoeren(const TapFall& f) {
    SCOPED_TRACE(f.was);
    const AudioObjectID spieler = prozessObjekt(umgebung_->spielerPid());
    const AudioObjectID anderer = prozessObjekt(umgebung_->andererPid());
    ASSERT_NE(spieler, kAudioObjectUnknown) << umgebung_->zustand();
    ASSERT_NE(anderer, kAudioObjectUnknown) << umgebung_->zustand();
    // Only the processes flagged as named go into the tap's list; an empty list is valid.
    std::vector<AudioObjectID> genannt;
    if (f.spielerGenannt) genannt.push_back(spieler);
    if (f.andererGenannt) genannt.push_back(anderer);
    ASSERT_NO_FATAL_FAILURE(sitzungAnlegen(vertragTap(genannt, f.exklusiv, f.mono)));
    const auto format = wert<AudioStreamBasicDescription>(hal(), tap_, kAudioTapPropertyFormat).second;
    // A mono tap has one channel, a mixdown two.
    EXPECT_EQ(format.mChannelsPerFrame, f.mono ? 1u : 2u) << "a mono tap has one channel, a mixdown two";
    const double rate = wert<double>(hal(), geraet_, kAudioDevicePropertyNominalSampleRate).second;
    ASSERT_GT(rate, 0.0);

    auto m = std::make_shared<Mitschnitt>();
    const AudioDeviceIOProcID proc = procAnlegen([m](const AudioTimeStamp*, const AudioBufferList* ein,
                                                     const AudioTimeStamp*, AudioBufferList*,
                                                     const AudioTimeStamp*) { m->aufnehmen(ein); });
    ASSERT_EQ(hal().AudioDeviceStart(geraet_, proc), 0);
    // A fifth of a second, once every included tone is in it at its level
    // (a real server's recordings start a second or two late).
    const auto n = static_cast<std::size_t>(rate / 5);
    std::vector<float> fenster;
    // The Goertzel level of one frequency over the current window.
    auto pegel = [&](double frequenz) { return goertzel(fenster, frequenz, rate); };
    // Polls until a full window exists and each tone expected to be heard exceeds kHoerbar. The
    // last window read stays in fenster, so the levels below come from the same samples as the
    // last poll.
    const bool gehoert = warteBis([&] {
      fenster = m->letzte(n);
      return !fenster.empty() && (!f.spielerHoerbar || pegel(kSpielerFrequenz) > kHoerbar) &&
             (!f.andererHoerbar || pegel(kAndererFrequenz) > kHoerbar);
    });
    // Stopped before the checks; fenster already holds the samples to judge.
    EXPECT_EQ(hal().AudioDeviceStop(geraet_, proc), 0);
    ASSERT_FALSE(fenster.empty()) << "no input at all";
    const double spielerPegel = pegel(kSpielerFrequenz), andererPegel = pegel(kAndererFrequenz);
    EXPECT_TRUE(gehoert) << "included tones not heard: player " << spielerPegel << ", other " << andererPegel
                         << "\n" << umgebung_->zustand();
    // An excluded tone must stay below kStill, not merely be quieter than an included one.
    if (!f.spielerHoerbar) {
      EXPECT_LT(spielerPegel, kStill) << "the player's tone is in the tap";
    }
    if (!f.andererHoerbar) {
      EXPECT_LT(andererPegel, kStill) << "the other player's tone is in the tap";
    }
    // The latest buffers must carry the tap's channel count.
    EXPECT_EQ(m->kanaele.load(), format.mChannelsPerFrame) << "buffers carry the tap's channels";
    // Each case ends its own session, so the next case starts from a clean state.
    sitzungAbbauen();
  }
};

TEST_P(AudioHALVertragTap, NimmtGenauDieEingeschlossenenProzesseAuf) {
  // Field order after the label: exklusiv, mono, spielerGenannt, andererGenannt, spielerHoerbar,
  // andererHoerbar. Example: "nur der Spieler" is not exclusive, names the player, and expects
  // only the player's tone.
  const TapFall faelle[] = {
      {"alle außer dem Spieler", true, false, true, false, false, true},
      {"alle außer dem anderen", true, false, false, true, true, false},
      {"niemand ausgeschlossen", true, false, false, false, true, true},
      {"nur der Spieler", false, false, true, false, true, false},
      {"nur beide", false, false, true, true, true, true},
  };
  // A fatal failure in one case stops the remaining cases.
  for (const TapFall& f : faelle) ASSERT_NO_FATAL_FAILURE(hoeren(f));
}

TEST_P(AudioHALVertragTap, MonoTapHatEinenKanal) {
  // Both cases use a mono tap, once including and once excluding the other player.
  const TapFall faelle[] = {
      {"mono, nur der andere", false, true, false, true, false, true},
      {"mono, alle außer dem anderen", true, true, false, true, true, false},
  };
  for (const TapFall& f : faelle) ASSERT_NO_FATAL_FAILURE(hoeren(f));
}

// The system's lists tell their listeners of every change, on the queue
// each was registered with: taps and aggregate devices as they come and go,
// a process as it appears.
TEST_P(AudioHALVertragMitSystem, ListenMeldenJedeAenderung) {
  // A listener's address, queue, call counters and block, registered as a unit so the same triple
  // can be removed later.
  struct Horcher {
    AudioObjectPropertyAddress adresse;
    dispatch::queue_t queue;
    std::atomic<int> aufrufe{0};
    std::atomic<int> aufFremderQueue{0};
    AudioObjectPropertyListenerBlock block;
  };
  // Registers a counting listener for one system list on its own new queue.
  auto horcher = [&](AudioObjectPropertySelector s, const char* name) {
    auto h = std::make_shared<Horcher>();
    h->adresse = glob(s);
    h->queue = dispatch::queue_create(name);
    // The block holds only a weak_ptr: a Horcher holding a block that held a shared_ptr back to it
    // would never be freed, and a late call after the Horcher is gone does nothing.
    std::weak_ptr<Horcher> schwach = h;
    h->block = std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
        [schwach](std::uint32_t, const AudioObjectPropertyAddress*) {
          if (auto h = schwach.lock()) {
            if (!dispatch::queue_is_current(h->queue)) ++h->aufFremderQueue;
            ++h->aufrufe;
          }
        });
    EXPECT_EQ(hal().AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &h->adresse, h->queue, h->block), 0);
    return h;
  };
  const auto taps = horcher(kAudioHardwarePropertyTapList, "vertrag.taps");
  const auto geraete = horcher(kAudioHardwarePropertyDevices, "vertrag.geraete");
  const auto prozesse = horcher(kAudioHardwarePropertyProcessObjectList, "vertrag.prozesse");
  const auto alle = {taps, geraete, prozesse};

  // True once the listener was called more often than vorher and the object's presence in the list
  // matches gelistet. Both conditions are needed, since a call alone could come from another
  // change.
  auto gemeldet = [&](const std::shared_ptr<Horcher>& h, int vorher, AudioObjectPropertySelector liste,
                      AudioObjectID objekt, bool gelistet) {
    return warteBis([&] {
      return h->aufrufe.load() > vorher &&
             enthaelt(zavren::test::liste(hal(), kAudioObjectSystemObject, liste).second, objekt) == gelistet;
    });
  };
  // Counts read before the change, so only calls caused by it count.
  int t = taps->aufrufe, g = geraete->aufrufe;
  ASSERT_NO_FATAL_FAILURE(sitzungAnlegen());
  EXPECT_TRUE(gemeldet(taps, t, kAudioHardwarePropertyTapList, tap_, true)) << "a tap came";
  EXPECT_TRUE(gemeldet(geraete, g, kAudioHardwarePropertyDevices, geraet_, true)) << "a device came";
  // Copies are kept because sitzungAbbauen resets the fields.
  const AudioObjectID tap = tap_, geraet = geraet_;
  t = taps->aufrufe;
  g = geraete->aufrufe;
  sitzungAbbauen();
  EXPECT_TRUE(gemeldet(taps, t, kAudioHardwarePropertyTapList, tap, false)) << "a tap went";
  EXPECT_TRUE(gemeldet(geraete, g, kAudioHardwarePropertyDevices, geraet, false)) << "a device went";

  const int p = prozesse->aufrufe;
  // The environment starts another player; its process object must appear and the process list
  // listener must fire.
  const pid_t neu = umgebung_->neuerSpieler();
  const AudioObjectID neuesObjekt = prozessObjekt(neu);
  EXPECT_NE(neuesObjekt, kAudioObjectUnknown) << umgebung_->zustand();
  EXPECT_TRUE(gemeldet(prozesse, p, kAudioHardwarePropertyProcessObjectList, neuesObjekt, true)) << "a process came";

  // Every listener ran only on its own queue, and each is removed with the exact triple it was
  // registered with.
  for (const auto& h : alle) {
    EXPECT_EQ(h->aufFremderQueue.load(), 0) << "a listener ran on another queue";
    EXPECT_EQ(hal().AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &h->adresse, h->queue, h->block),
              0);
  }
}

TEST_P(AudioHALVertrag, HostzeitMonotonUndInNanosekunden) {
  // Read 1000 times in a row, the host time must never go back.
  const std::uint64_t a = hal().AudioGetCurrentHostTime();
  const auto wandA = std::chrono::steady_clock::now();
  std::uint64_t vorige = a;
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t jetzt = hal().AudioGetCurrentHostTime();
    ASSERT_GE(jetzt, vorige);
    vorige = jetzt;
  }
  // Waits at least 100 ms of std::chrono::steady_clock; warteBis's result is ignored.
  warteBis([&] { return std::chrono::steady_clock::now() - wandA > 100ms; });
  const std::uint64_t b = hal().AudioGetCurrentHostTime();
  const auto wandB = std::chrono::steady_clock::now();
  EXPECT_GT(b, a);
  // Both spans, host clock and steady_clock, are in nanoseconds.
  const double nanos = static_cast<double>(hal().AudioConvertHostTimeToNanos(b) - hal().AudioConvertHostTimeToNanos(a));
  const double wand = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wandB - wandA).count());
  // Same span as the monotonic clock, within scheduling noise.
  EXPECT_GE(nanos, 100e6);
  // Example: for a 100 ms wall span the host span may differ by up to 21 ms (20 ms plus 1 %).
  EXPECT_NEAR(nanos, wand, 20e6 + wand * 0.01);
}

// Backends without an audio system are removed, so only these run the tests that need one.
std::vector<VertragBackend> mitSystem() {
  auto alle = vertragBackends();
  std::erase_if(alle, [](const VertragBackend& b) { return !b.audioSystem; });
  return alle;
}

// Only this suite runs on every backend, `keins` included; the parameter's name becomes part of
// each test's name.
INSTANTIATE_TEST_SUITE_P(Backends, AudioHALVertrag, ::testing::ValuesIn(vertragBackends()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Backends, AudioHALVertragMitSystem, ::testing::ValuesIn(mitSystem()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Backends, AudioHALVertragTap, ::testing::ValuesIn(mitSystem()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zavren::test
