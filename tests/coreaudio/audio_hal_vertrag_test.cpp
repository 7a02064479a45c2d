// What every backend behind the audio seam must answer the same way, run
// against each of them: the simulation, and (when built with libpulse) the
// backend on the Linux sound servers, on a private PulseAudio and a private
// PipeWire server. The layers above the seam rely on exactly these answers:
// status numbers for bad objects and parameters, the system lists, the
// default output device and its listener on the queue given, taps and
// aggregate devices that are listed while they exist, input procedures that
// run on a thread of the backend between start and stop, and one monotonic
// host clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include "capture/sitzung_beschreibung.h"
#include "coreaudio/audio_hal.h"
#include "coreaudio/simulation/simuliertes_audio_system.h"
#include "coreaudio/simulation/szenario_leser.h"
#include "coreaudio/simulation_hilfen.h"
#include "hilfen/prozess.h"
#include "lifecycle/dispatch.h"

#if defined(ZAVREN_MIT_PULSE) && __has_include("coreaudio/pulse/pulse_plattform.h")
#define ZAVREN_VERTRAG_PULSE 1
#include "coreaudio/pulse/pulse_plattform.h"
#include "hilfen/klangserver.h"
#include "hilfen/ton_datei.h"
#endif

namespace zavren::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSpielerBundle = "org.zavren.Vertrag.Spieler";
constexpr double kZweiteRate = 44100;  // the rate of the device the default output changes to

// One backend with what the suite needs around it: something that plays on
// the default output under an app id, something that records from a
// microphone, and a way to change the default output device.
class Umgebung {
 public:
  virtual ~Umgebung() = default;
  virtual AudioHAL& hal() = 0;
  virtual pid_t spielerPid() const = 0;
  virtual pid_t aufnehmerPid() const = 0;
  // Makes the default output device change to the second device (kZweiteRate).
  virtual void standardWechseln() = 0;
  // What the server itself shows, for failure messages.
  virtual std::string zustand() { return ""; }
};

struct Backend {
  std::string name;
  // nullptr and a reason: skipped when `fehlt` says so, else failed.
  std::function<std::unique_ptr<Umgebung>(std::string* grund, bool* fehlt)> erzeugen;
};

// ---- the simulation ---------------------------------------------------------------------

class SimulationsUmgebung final : public Umgebung {
 public:
  explicit SimulationsUmgebung(std::shared_ptr<simulation::SimuliertesAudioSystem> sim) : sim_(std::move(sim)) {}
  AudioHAL& hal() override { return *sim_; }
  pid_t spielerPid() const override { return 4100; }
  pid_t aufnehmerPid() const override { return 4200; }
  void standardWechseln() override { sim_->zeitSetzen(1000); }

 private:
  std::shared_ptr<simulation::SimuliertesAudioSystem> sim_;
};

std::unique_ptr<Umgebung> simulationErzeugen(std::string* grund, bool*) {
  auto szenario = simulation::szenarioLesen(quelle("tests/coreaudio/szenarien/vertrag.json"));
  if (!szenario) {
    *grund = szenario.fehler().description();
    return nullptr;
  }
  simulation::SimuliertesAudioSystem::Optionen o;
  o.handgesteuerteZeit = true;  // the device change comes when the test asks for it
  return std::make_unique<SimulationsUmgebung>(simulation::SimuliertesAudioSystem::erzeugen(std::move(*szenario), o));
}

// ---- the backend on a private sound server ---------------------------------------------

#ifdef ZAVREN_VERTRAG_PULSE
class PulseUmgebung final : public Umgebung {
 public:
  bool starten(Klangserver::Art art, std::string* grund) {
    server_ = Klangserver::starten(art, {}, grund);
    if (!server_) return false;
    const auto wav = server_->datei("spieler.wav");
    if (!tonSchreiben(wav, {.frequenz = 1000, .amplitude = 0.25, .sekunden = 60})) {
      *grund = "Tondatei nicht schreibbar";
      return false;
    }
    // Held on its sink: PulseAudio moves a stream that follows the default
    // to a new default sink and then switches that sink to the stream's rate.
    spieler_ = server_->paplay(wav, {std::string("application.id=") + kSpielerBundle}, Klangserver::kSenkeA);
    aufnehmer_ = server_->parecord();
    hal_ = pulse::halFuer(server_->umgebung());
    if (!hal_) {
      *grund = "kein Backend für den Server";
      return false;
    }
    return true;
  }
  AudioHAL& hal() override { return *hal_; }
  pid_t spielerPid() const override { return spieler_->pid(); }
  pid_t aufnehmerPid() const override { return aufnehmer_->pid(); }
  void standardWechseln() override {
    ASSERT_TRUE(server_->standardSenkeSetzen(Klangserver::kSenkeB));
  }
  std::string zustand() override {
    return server_->pactl({"list", "short", "sinks"}).ausgabe + server_->pactl({"list", "short", "sink-inputs"}).ausgabe +
           server_->pactl({"list", "short", "source-outputs"}).ausgabe;
  }
  ~PulseUmgebung() override {
    hal_.reset();  // the backend goes before its server
    spieler_.reset();
    aufnehmer_.reset();
  }

 private:
  std::unique_ptr<Klangserver> server_;
  std::unique_ptr<Prozess> spieler_;
  std::unique_ptr<Prozess> aufnehmer_;
  std::shared_ptr<AudioHAL> hal_;
};

std::function<std::unique_ptr<Umgebung>(std::string*, bool*)> pulseErzeugen(Klangserver::Art art) {
  return [art](std::string* grund, bool* fehlt) -> std::unique_ptr<Umgebung> {
    if (auto f = Klangserver::fehlt(art)) {
      *grund = *f;
      *fehlt = true;
      return nullptr;
    }
    auto u = std::make_unique<PulseUmgebung>();
    if (!u->starten(art, grund)) return nullptr;
    return u;
  };
}
#endif

// ---- the suite ---------------------------------------------------------------------------

std::string neueUUID() {
  static std::atomic<unsigned> zaehler{0};
  char puffer[64];
  std::snprintf(puffer, sizeof puffer, "5A7E0000-0000-4000-8000-%04X%08X", static_cast<unsigned>(::getpid() & 0xFFFF),
                zaehler.fetch_add(1) + 1);
  return puffer;
}

bool gleichOhneGross(std::string a, std::string b) {
  std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::toupper(c); });
  std::transform(b.begin(), b.end(), b.begin(), [](unsigned char c) { return std::toupper(c); });
  return a == b;
}

bool enthaelt(const std::vector<AudioObjectID>& ids, AudioObjectID id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

CATapDescription tapBeschreibung(std::vector<AudioObjectID> ohne) {
  CATapDescription d;
  d.processes = std::move(ohne);
  d.exclusive = true;
  d.mixdown = true;
  d.UUID = neueUUID();
  d.name = "zavren-audio Systemton";
  d.isPrivate = true;
  return d;
}

void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

class AudioHALVertrag : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string grund;
    bool fehlt = false;
    umgebung_ = GetParam().erzeugen(&grund, &fehlt);
    if (!umgebung_ && fehlt) GTEST_SKIP() << grund;
    ASSERT_TRUE(umgebung_) << grund;
  }
  void TearDown() override {
    if (umgebung_) {
      if (geraet_ != kAudioObjectUnknown) hal().AudioHardwareDestroyAggregateDevice(geraet_);
      if (tap_ != kAudioObjectUnknown) hal().AudioHardwareDestroyProcessTap(tap_);
    }
    umgebung_.reset();
  }
  AudioHAL& hal() { return umgebung_->hal(); }

  AudioObjectID standardAusgabe() {
    auto [status, id] = wert<AudioObjectID>(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
    EXPECT_EQ(status, 0);
    return id;
  }

  // The process object of a pid once the backend has seen it (a real
  // server's clients appear a little after they start).
  AudioObjectID prozessObjekt(pid_t pid) {
    AudioObjectID objekt = kAudioObjectUnknown;
    warteBis([&] {
      auto [status, id] = objektVonPID(hal(), pid);
      objekt = status == 0 ? id : AudioObjectID{kAudioObjectUnknown};
      return objekt != kAudioObjectUnknown;
    });
    return objekt;
  }

  // A tap of everything and an aggregate device on it, kept for TearDown.
  void sitzungAnlegen() {
    auto beschreibung = tapBeschreibung({});
    tapUID_ = beschreibung.UUID;
    ASSERT_EQ(hal().AudioHardwareCreateProcessTap(beschreibung, &tap_), 0);
    ASSERT_NE(tap_, kAudioObjectUnknown);
    geraetUID_ = "com.zavrenstack.zavren-audio." + neueUUID();
    ASSERT_EQ(hal().AudioHardwareCreateAggregateDevice(aggregatBeschreibung(geraetUID_, tapUID_), &geraet_), 0);
    ASSERT_NE(geraet_, kAudioObjectUnknown);
  }

  std::unique_ptr<Umgebung> umgebung_;
  AudioObjectID tap_ = kAudioObjectUnknown;
  AudioObjectID geraet_ = kAudioObjectUnknown;
  std::string tapUID_;
  std::string geraetUID_;
};

constexpr AudioObjectID kKeinObjekt = 0x7A7A0001;

// Status numbers: a table of calls that must fail, and how.
TEST_P(AudioHALVertrag, StatusZahlenFuerFalscheObjekteUndParameter) {
  const auto dOut = glob(kAudioHardwarePropertyDefaultOutputDevice);
  const auto unbekannt = glob(ZAVREN_VIERER('z', 'z', 'z', 'z'));
  const auto id2p = glob(kAudioHardwarePropertyTranslatePIDToProcessObject);
  std::uint32_t groesse = 4;
  AudioObjectID id = 0;
  AudioDeviceIOProcID proc = nullptr;
  const AudioDeviceIOBlock leer = [](const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                                     AudioBufferList*, const AudioTimeStamp*) {};
  const auto listener = std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
      [](std::uint32_t, const AudioObjectPropertyAddress*) {});
  const auto queue = dispatch::queue_create("vertrag.status");
  auto beschreibungOhneUUID = tapBeschreibung({});
  beschreibungOhneUUID.UUID.clear();

  struct Fall {
    const char* was;
    std::function<OSStatus()> aufruf;
    OSStatus erwartet;
  };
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
       kAudio_ParamError},
      {"kein Größenzeiger",
       [&] { return hal().AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &dOut, 0, nullptr, nullptr); },
       kAudio_ParamError},
      {"kein Ziel",
       [&] { groesse = 4; return hal().AudioObjectGetPropertyData(kAudioObjectSystemObject, &dOut, 0, nullptr, &groesse, nullptr); },
       kAudio_ParamError},
      {"Pid-Übersetzung ohne Pid",
       [&] { groesse = 4; return hal().AudioObjectGetPropertyData(kAudioObjectSystemObject, &id2p, 0, nullptr, &groesse, &id); },
       kAudio_ParamError},
      {"Listener auf unbekanntem Objekt",
       [&] { return hal().AudioObjectAddPropertyListenerBlock(kKeinObjekt, &dOut, queue, listener); },
       kAudioHardwareBadObjectError},
      {"Listener ohne Queue",
       [&] { return hal().AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &dOut, nullptr, listener); },
       kAudio_ParamError},
      {"nie angemeldeten Listener entfernen",
       [&] { return hal().AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &dOut, queue, listener); },
       kAudio_ParamError},
      {"Tap ohne UUID", [&] { return hal().AudioHardwareCreateProcessTap(beschreibungOhneUUID, &id); }, kAudio_ParamError},
      {"Tap ohne Ziel", [&] { return hal().AudioHardwareCreateProcessTap(tapBeschreibung({}), nullptr); }, kAudio_ParamError},
      {"unbekannten Tap zerstören", [&] { return hal().AudioHardwareDestroyProcessTap(kKeinObjekt); },
       kAudioHardwareBadObjectError},
      {"Aggregat auf fehlendem Tap",
       [&] { return hal().AudioHardwareCreateAggregateDevice(aggregatBeschreibung("com.zavrenstack.zavren-audio.X", neueUUID()), &id); },
       kAudio_ParamError},
      {"Aggregat ohne UID",
       [&] { return hal().AudioHardwareCreateAggregateDevice(JSON::objekt({{"name", JSON::text("x")}}), &id); },
       kAudio_ParamError},
      {"unbekanntes Aggregat zerstören", [&] { return hal().AudioHardwareDestroyAggregateDevice(kKeinObjekt); },
       kAudioHardwareBadObjectError},
      {"Eingabeprozedur auf unbekanntem Gerät",
       [&] { return hal().AudioDeviceCreateIOProcIDWithBlock(&proc, kKeinObjekt, nullptr, leer); },
       kAudioHardwareBadDeviceError},
      {"Eingabeprozedur ohne Block",
       [&] { return hal().AudioDeviceCreateIOProcIDWithBlock(&proc, standardAusgabe(), nullptr, nullptr); },
       kAudio_ParamError},
      {"Start auf unbekanntem Gerät", [&] { return hal().AudioDeviceStart(kKeinObjekt, proc); },
       kAudioHardwareBadDeviceError},
      {"Stopp auf unbekanntem Gerät", [&] { return hal().AudioDeviceStop(kKeinObjekt, proc); },
       kAudioHardwareBadDeviceError},
  };
  for (const auto& f : faelle) EXPECT_EQ(f.aufruf(), f.erwartet) << f.was;

  // A pid that plays and records nothing has no process object; that is an
  // answer, not an error.
  pid_t niemand = 0x3FFFFFF0;
  groesse = 4;
  id = 99;
  EXPECT_EQ(hal().AudioObjectGetPropertyData(kAudioObjectSystemObject, &id2p, sizeof niemand, &niemand, &groesse, &id), 0);
  EXPECT_EQ(id, kAudioObjectUnknown);
}

TEST_P(AudioHALVertrag, ProzesseMitPidLaufzustandUndKennung) {
  const AudioObjectID spieler = prozessObjekt(umgebung_->spielerPid());
  const AudioObjectID aufnehmer = prozessObjekt(umgebung_->aufnehmerPid());
  ASSERT_NE(spieler, kAudioObjectUnknown);
  ASSERT_NE(aufnehmer, kAudioObjectUnknown);
  EXPECT_NE(spieler, aufnehmer);

  auto [status, prozesse] = liste(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(enthaelt(prozesse, spieler));
  EXPECT_TRUE(enthaelt(prozesse, aufnehmer));
  for (AudioObjectID p : prozesse) {
    auto [s, pid] = wert<std::int32_t>(hal(), p, kAudioProcessPropertyPID);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(objektVonPID(hal(), pid).second, p) << "every listed process is found by its pid";
  }
  EXPECT_EQ(wert<std::int32_t>(hal(), spieler, kAudioProcessPropertyPID).second, umgebung_->spielerPid());
  EXPECT_TRUE(warteBis([&] { return wert<std::uint32_t>(hal(), spieler, kAudioProcessPropertyIsRunningOutput).second == 1; }));
  EXPECT_EQ(wert<std::uint32_t>(hal(), spieler, kAudioProcessPropertyIsRunningInput).second, 0u);
  EXPECT_TRUE(warteBis([&] { return wert<std::uint32_t>(hal(), aufnehmer, kAudioProcessPropertyIsRunningInput).second == 1; }));
  EXPECT_EQ(wert<std::uint32_t>(hal(), aufnehmer, kAudioProcessPropertyIsRunningOutput).second, 0u);
  EXPECT_EQ(text(hal(), spieler, kAudioProcessPropertyBundleID),
            std::make_pair(OSStatus{0}, std::optional<std::string>(kSpielerBundle)));
  // A device property asked of a process object is unknown there.
  EXPECT_EQ(wert<double>(hal(), spieler, kAudioDevicePropertyNominalSampleRate).first, kAudioHardwareUnknownPropertyError);
}

TEST_P(AudioHALVertrag, GeraeteListeMitStandardausgabe) {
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

TEST_P(AudioHALVertrag, StandardwechselRuftListenerAufSeinerQueue) {
  const AudioObjectID vorher = standardAusgabe();
  const auto adresse = glob(kAudioHardwarePropertyDefaultOutputDevice);
  const auto queue = dispatch::queue_create("vertrag.listener");
  std::atomic<int> aufrufe{0};
  std::atomic<int> aufFremderQueue{0};
  const auto listener = std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
      [&, queue](std::uint32_t, const AudioObjectPropertyAddress*) {
        if (!dispatch::queue_is_current(queue)) ++aufFremderQueue;
        ++aufrufe;
      });
  ASSERT_EQ(hal().AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &adresse, queue, listener), 0);
  umgebung_->standardWechseln();
  EXPECT_TRUE(warteBis([&] { return aufrufe.load() > 0; }));
  EXPECT_EQ(aufFremderQueue.load(), 0);
  const AudioObjectID nachher = standardAusgabe();
  EXPECT_NE(nachher, vorher);
  EXPECT_EQ(wert<double>(hal(), nachher, kAudioDevicePropertyNominalSampleRate).second, kZweiteRate)
      << umgebung_->zustand();
  EXPECT_TRUE(enthaelt(liste(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyDevices).second, nachher));

  EXPECT_EQ(hal().AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &adresse, queue, listener), 0);
  EXPECT_EQ(hal().AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &adresse, queue, listener),
            kAudio_ParamError)
      << "removed once";
}

TEST_P(AudioHALVertrag, TapUndAggregatGelistetBisZerstoert) {
  const AudioObjectID spieler = prozessObjekt(umgebung_->spielerPid());
  auto beschreibung = tapBeschreibung({spieler});
  ASSERT_EQ(hal().AudioHardwareCreateProcessTap(beschreibung, &tap_), 0);
  ASSERT_NE(tap_, kAudioObjectUnknown);
  tapUID_ = beschreibung.UUID;
  EXPECT_TRUE(enthaelt(liste(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyTapList).second, tap_));
  auto [uidStatus, uid] = text(hal(), tap_, kAudioTapPropertyUID);
  EXPECT_EQ(uidStatus, 0);
  EXPECT_TRUE(uid && gleichOhneGross(*uid, tapUID_));
  EXPECT_EQ(hal().AudioHardwareCreateProcessTap(beschreibung, &tap_), kAudioHardwareIllegalOperationError)
      << "one tap per UUID";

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
  ASSERT_EQ(hal().AudioHardwareCreateAggregateDevice(aggregatBeschreibung(geraetUID_, kleinUID), &geraet_), 0);
  ASSERT_NE(geraet_, kAudioObjectUnknown);
  EXPECT_TRUE(enthaelt(liste(hal(), kAudioObjectSystemObject, kAudioHardwarePropertyDevices).second, geraet_));
  EXPECT_EQ(text(hal(), geraet_, kAudioDevicePropertyDeviceUID).second, std::optional<std::string>(geraetUID_));
  EXPECT_EQ(wert<double>(hal(), geraet_, kAudioDevicePropertyNominalSampleRate).second,
            wert<double>(hal(), standardAusgabe(), kAudioDevicePropertyNominalSampleRate).second);
  AudioObjectID zweites = 0;
  EXPECT_EQ(hal().AudioHardwareCreateAggregateDevice(aggregatBeschreibung(geraetUID_, tapUID_), &zweites),
            kAudioHardwareIllegalOperationError)
      << "one device per UID";
  EXPECT_EQ(hal().AudioHardwareDestroyAggregateDevice(standardAusgabe()), kAudioHardwareIllegalOperationError)
      << "only aggregate devices are destroyed";

  const AudioObjectID geraet = geraet_, tap = tap_;
  EXPECT_EQ(hal().AudioHardwareDestroyAggregateDevice(geraet), 0);
  geraet_ = kAudioObjectUnknown;
  EXPECT_EQ(hal().AudioHardwareDestroyProcessTap(tap), 0);
  tap_ = kAudioObjectUnknown;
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
  static constexpr std::size_t kPlatz = 4096;
  std::atomic<std::size_t> aufrufe{0};
  std::atomic<bool> aufTestFaden{false};
  std::atomic<bool> ungueltigerPuffer{false};
  std::thread::id testFaden;
  std::uint32_t kanaele = 0;
  std::vector<std::uint64_t> hostzeiten = std::vector<std::uint64_t>(kPlatz);
  std::vector<std::uint32_t> frames = std::vector<std::uint32_t>(kPlatz);
};

TEST_P(AudioHALVertrag, EingabeprozedurLaeuftZwischenStartUndStopp) {
  ASSERT_NO_FATAL_FAILURE(sitzungAnlegen());
  const auto format = wert<AudioStreamBasicDescription>(hal(), tap_, kAudioTapPropertyFormat).second;
  const double rate = wert<double>(hal(), geraet_, kAudioDevicePropertyNominalSampleRate).second;
  ASSERT_GT(rate, 0.0);
  auto b = std::make_shared<Beobachtung>();
  b->testFaden = std::this_thread::get_id();
  b->kanaele = format.mChannelsPerFrame;
  AudioDeviceIOProcID proc = nullptr;
  ASSERT_EQ(hal().AudioDeviceCreateIOProcIDWithBlock(
                &proc, geraet_, nullptr,
                [b](const AudioTimeStamp*, const AudioBufferList* ein, const AudioTimeStamp* zeit, AudioBufferList*,
                    const AudioTimeStamp*) {
                  const std::size_t n = b->aufrufe.load(std::memory_order_relaxed);
                  if (std::this_thread::get_id() == b->testFaden) b->aufTestFaden = true;
                  std::uint32_t frames = 0;
                  if (ein == nullptr || ein->mNumberBuffers < 1 || ein->mBuffers[0].mData == nullptr ||
                      zeit == nullptr || !(zeit->mFlags & kAudioTimeStampHostTimeValid)) {
                    b->ungueltigerPuffer = true;
                  } else {
                    const AudioBuffer& p = ein->mBuffers[0];
                    const std::uint32_t kanaele = p.mNumberChannels * ein->mNumberBuffers;
                    if (kanaele != b->kanaele || p.mDataByteSize % (4 * p.mNumberChannels) != 0) b->ungueltigerPuffer = true;
                    frames = p.mDataByteSize / (4 * std::max<std::uint32_t>(p.mNumberChannels, 1));
                  }
                  if (n < Beobachtung::kPlatz) {
                    b->hostzeiten[n] = zeit ? zeit->mHostTime : 0;
                    b->frames[n] = frames;
                  }
                  b->aufrufe.store(n + 1, std::memory_order_release);
                }),
            0);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(b->aufrufe.load(), 0u) << "nothing runs before the start";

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
  const std::uint64_t nachStopp = hal().AudioGetCurrentHostTime();
  const std::size_t gesehen = b->aufrufe.load(std::memory_order_acquire);
  // Stop has returned: the block is not running and does not run again.
  const std::uint64_t spaeter = hal().AudioGetCurrentHostTime();
  warteBis([&] { return hal().AudioConvertHostTimeToNanos(hal().AudioGetCurrentHostTime()) -
                            hal().AudioConvertHostTimeToNanos(spaeter) > 200'000'000ull; });
  EXPECT_EQ(b->aufrufe.load(), gesehen) << "the block ran after AudioDeviceStop returned";

  EXPECT_FALSE(b->aufTestFaden.load()) << "the block runs on a thread of the backend";
  EXPECT_FALSE(b->ungueltigerPuffer.load()) << "every buffer holds float frames of the tap's channels, with a host time";
  const std::size_t n = std::min(gesehen, Beobachtung::kPlatz);
  ASSERT_GE(n, 2u);
  std::uint64_t frames = 0;
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_GE(b->hostzeiten[i], vorStart) << i;
    EXPECT_LE(b->hostzeiten[i], nachStopp) << i;
    if (i > 0) {
      EXPECT_GT(b->hostzeiten[i], b->hostzeiten[i - 1]) << "host times rise, " << i;
    }
    if (i + 1 < n) frames += b->frames[i];
  }
  // The frames delivered match the time they span (generously: the pace, not
  // the precision, is the contract).
  const double sekunden = static_cast<double>(hal().AudioConvertHostTimeToNanos(b->hostzeiten[n - 1]) -
                                              hal().AudioConvertHostTimeToNanos(b->hostzeiten[0])) / 1e9;
  EXPECT_NEAR(static_cast<double>(frames) / sekunden, rate, rate * 0.25);

  EXPECT_EQ(hal().AudioDeviceDestroyIOProcID(geraet_, proc), 0);
  EXPECT_EQ(hal().AudioDeviceStart(geraet_, proc), kAudioHardwareIllegalOperationError) << "a destroyed procedure";
}

TEST_P(AudioHALVertrag, AggregatZerstoerenBeendetSeineProzedur) {
  ASSERT_NO_FATAL_FAILURE(sitzungAnlegen());
  std::atomic<std::size_t> aufrufe{0};
  AudioDeviceIOProcID proc = nullptr;
  ASSERT_EQ(hal().AudioDeviceCreateIOProcIDWithBlock(&proc, geraet_, nullptr,
                                                     [&](const AudioTimeStamp*, const AudioBufferList*,
                                                         const AudioTimeStamp*, AudioBufferList*,
                                                         const AudioTimeStamp*) { ++aufrufe; }),
            0);
  ASSERT_EQ(hal().AudioDeviceStart(geraet_, proc), 0);
  ASSERT_TRUE(warteBis([&] { return aufrufe.load() > 0; }));
  ASSERT_EQ(hal().AudioHardwareDestroyAggregateDevice(geraet_), 0);
  const AudioObjectID geraet = geraet_;
  geraet_ = kAudioObjectUnknown;
  const std::size_t gesehen = aufrufe.load();
  const auto t = std::chrono::steady_clock::now();
  warteBis([&] { return std::chrono::steady_clock::now() - t > 200ms; });
  EXPECT_EQ(aufrufe.load(), gesehen) << "the procedure ended with its device";
  EXPECT_EQ(hal().AudioDeviceStop(geraet, proc), kAudioHardwareBadDeviceError);
}

TEST_P(AudioHALVertrag, HostzeitMonotonUndInNanosekunden) {
  const std::uint64_t a = hal().AudioGetCurrentHostTime();
  const auto wandA = std::chrono::steady_clock::now();
  std::uint64_t vorige = a;
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t jetzt = hal().AudioGetCurrentHostTime();
    ASSERT_GE(jetzt, vorige);
    vorige = jetzt;
  }
  warteBis([&] { return std::chrono::steady_clock::now() - wandA > 100ms; });
  const std::uint64_t b = hal().AudioGetCurrentHostTime();
  const auto wandB = std::chrono::steady_clock::now();
  EXPECT_GT(b, a);
  const double nanos = static_cast<double>(hal().AudioConvertHostTimeToNanos(b) - hal().AudioConvertHostTimeToNanos(a));
  const double wand = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wandB - wandA).count());
  // Same span as the monotonic clock, within scheduling noise.
  EXPECT_GE(nanos, 100e6);
  EXPECT_NEAR(nanos, wand, 20e6 + wand * 0.01);
}

std::vector<Backend> backends() {
  std::vector<Backend> alle{{"simulation", simulationErzeugen}};
#ifdef ZAVREN_VERTRAG_PULSE
  alle.push_back({"pulseaudio", pulseErzeugen(Klangserver::Art::pulseaudio)});
  alle.push_back({"pipewire", pulseErzeugen(Klangserver::Art::pipewire)});
#endif
  return alle;
}

INSTANTIATE_TEST_SUITE_P(Backends, AudioHALVertrag, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zavren::test
