// The audio seam promises that any number of threads may call a backend at
// once. Four threads work on one backend together: one reads the system's
// lists and every object in them, one adds and removes listeners, one creates
// and destroys taps with aggregate devices, and one runs an input procedure
// through start, stop and destroy on a device of its own. Every call must
// answer as it would alone, and nothing may be left behind; under
// ThreadSanitizer this also checks the backends' locking.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <thread>

#include "capture/sitzung_beschreibung.h"
#include "coreaudio/audio_hal.h"
#include "coreaudio/simulation_hilfen.h"
#include "hilfen/prozess.h"
#include "hilfen/vertrag_umgebung.h"
#include "lifecycle/dispatch.h"

namespace zavren::test {
namespace {

constexpr int kRunden = 20;

// A system list; an empty one is read by its size alone (there is nothing to
// copy).
std::pair<OSStatus, std::vector<AudioObjectID>> systemListe(AudioHAL& hal, AudioObjectPropertySelector s) {
  auto [status, g] = groesse(hal, kAudioObjectSystemObject, s);
  if (status != 0 || g == 0) return {status, {}};
  return liste(hal, kAudioObjectSystemObject, s);
}

std::string alsText(const std::vector<AudioObjectID>& ids) {
  std::string t;
  for (AudioObjectID id : ids) t += " " + std::to_string(id);
  return t;
}

class AudioHALVertragNebenlaeufig : public VertragTest {};

// A tap of everything and an aggregate device on it; the ids, or a failure.
std::pair<AudioObjectID, AudioObjectID> paarAnlegen(AudioHAL& hal, OSStatus soll) {
  const CATapDescription beschreibung = vertragTap({});
  AudioObjectID tap = kAudioObjectUnknown, geraet = kAudioObjectUnknown;
  EXPECT_EQ(hal.AudioHardwareCreateProcessTap(beschreibung, &tap), soll);
  EXPECT_EQ(hal.AudioHardwareCreateAggregateDevice(
                aggregatBeschreibung("com.zavrenstack.zavren-audio." + vertragUUID(), beschreibung.UUID), &geraet),
            soll);
  return {tap, geraet};
}

TEST_P(AudioHALVertragNebenlaeufig, AufrufeAusMehrerenFaeden) {
  AudioHAL& hal = umgebung_->hal();
  // Without an audio system every call answers 'stop', concurrently too.
  const OSStatus soll = umgebung_->hatAudioSystem() ? 0 : kAudioHardwareNotRunningError;
  std::vector<AudioObjectID> erzeugteTaps, erzeugteGeraete;  // written by the creating thread only
  AudioObjectID prozedurGeraet = kAudioObjectUnknown;         // written by the procedure's thread only
  std::atomic<std::size_t> blockAufrufe{0};

  std::vector<std::thread> faeden;
  faeden.emplace_back([&] {
    for (int i = 0; i < kRunden * 5; ++i) {
      for (auto s : {kAudioHardwarePropertyProcessObjectList, kAudioHardwarePropertyDevices,
                     kAudioHardwarePropertyTapList}) {
        auto [status, ids] = systemListe(hal, s);
        EXPECT_EQ(status, soll);
        // An object listed a moment ago may be gone by now: each read
        // answers for an object that exists or one that does not.
        for (AudioObjectID id : ids) {
          const OSStatus p = wert<std::int32_t>(hal, id, kAudioProcessPropertyPID).first;
          EXPECT_TRUE(p == 0 || p == kAudioHardwareBadObjectError || p == kAudioHardwareUnknownPropertyError) << p;
          const OSStatus u = text(hal, id, kAudioDevicePropertyDeviceUID).first;
          EXPECT_TRUE(u == 0 || u == kAudioHardwareBadObjectError || u == kAudioHardwareUnknownPropertyError) << u;
        }
      }
      EXPECT_EQ(wert<AudioObjectID>(hal, kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice).first,
                soll);
    }
  });
  faeden.emplace_back([&] {
    const auto queue = dispatch::queue_create("vertrag.nebenlaeufig.listener");
    for (int i = 0; i < kRunden * 5; ++i) {
      for (auto s : {kAudioHardwarePropertyDevices, kAudioHardwarePropertyTapList,
                     kAudioHardwarePropertyDefaultOutputDevice}) {
        const auto adresse = glob(s);
        const auto block = std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
            [](std::uint32_t, const AudioObjectPropertyAddress*) {});
        EXPECT_EQ(hal.AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &adresse, queue, block), soll);
        EXPECT_EQ(hal.AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &adresse, queue, block), soll);
      }
    }
  });
  faeden.emplace_back([&] {
    for (int i = 0; i < kRunden; ++i) {
      auto [tap, geraet] = paarAnlegen(hal, soll);
      if (soll != 0) continue;
      erzeugteTaps.push_back(tap);
      erzeugteGeraete.push_back(geraet);
      EXPECT_EQ(hal.AudioHardwareDestroyAggregateDevice(geraet), 0);
      EXPECT_EQ(hal.AudioHardwareDestroyProcessTap(tap), 0);
    }
  });
  faeden.emplace_back([&] {
    auto [tap, geraet] = paarAnlegen(hal, soll);
    if (soll != 0) return;
    prozedurGeraet = geraet;
    for (int i = 0; i < kRunden / 2; ++i) {
      AudioDeviceIOProcID proc = nullptr;
      ASSERT_EQ(hal.AudioDeviceCreateIOProcIDWithBlock(
                    &proc, geraet, nullptr,
                    [&blockAufrufe](const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                                    AudioBufferList*, const AudioTimeStamp*) { ++blockAufrufe; }),
                0);
      EXPECT_EQ(hal.AudioDeviceStart(geraet, proc), 0);
      const std::size_t vorher = blockAufrufe.load();
      EXPECT_TRUE(warteBis([&] { return blockAufrufe.load() > vorher; })) << "the procedure runs";
      EXPECT_EQ(hal.AudioDeviceStop(geraet, proc), 0);
      EXPECT_EQ(hal.AudioDeviceDestroyIOProcID(geraet, proc), 0);
    }
    EXPECT_EQ(hal.AudioHardwareDestroyAggregateDevice(geraet), 0);
    EXPECT_EQ(hal.AudioHardwareDestroyProcessTap(tap), 0);
  });
  for (auto& f : faeden) f.join();
  erzeugteGeraete.push_back(prozedurGeraet);

  if (soll != 0) return;
  // Everything the threads made is gone again (once the system let go).
  std::vector<AudioObjectID> restTaps, restGeraete;
  const bool weg = warteBis([&] {
    restTaps = systemListe(hal, kAudioHardwarePropertyTapList).second;
    restGeraete.clear();
    for (AudioObjectID g : systemListe(hal, kAudioHardwarePropertyDevices).second)
      if (std::find(erzeugteGeraete.begin(), erzeugteGeraete.end(), g) != erzeugteGeraete.end()) restGeraete.push_back(g);
    return restTaps.empty() && restGeraete.empty();
  });
  EXPECT_TRUE(weg) << "left behind: taps" << alsText(restTaps) << ", aggregate devices" << alsText(restGeraete)
      << "; made: taps" << alsText(erzeugteTaps) << ", devices" << alsText(erzeugteGeraete) << "\n"
      << umgebung_->zustand();
  EXPECT_EQ(erzeugteTaps.size(), static_cast<std::size_t>(kRunden));
}

// An aggregate device destroyed by several threads at once, while another
// keeps making and starting input procedures on it: exactly one destruction
// answers 0, the others find the device gone, and every procedure made on it
// ends with it (one made in between would run on with nobody able to stop
// it: its device is gone for every later call).
TEST_P(AudioHALVertragNebenlaeufig, ZerstoerenAusMehrerenFaedenEndetJedeProzedur) {
  if (!umgebung_->hatAudioSystem()) GTEST_SKIP() << "no procedures without an audio system";
  AudioHAL& hal = umgebung_->hal();
  constexpr int kZerstoerer = 4;
  auto aufrufe = std::make_shared<std::atomic<std::size_t>>(0);
  const AudioDeviceIOBlock zaehlen = [aufrufe](const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                                               AudioBufferList*, const AudioTimeStamp*) { ++*aufrufe; };
  for (int runde = 0; runde < 5; ++runde) {
    SCOPED_TRACE(runde);
    auto [tap, geraet] = paarAnlegen(hal, 0);
    // A running procedure: the destruction has something to stop.
    AudioDeviceIOProcID erste = nullptr;
    ASSERT_EQ(hal.AudioDeviceCreateIOProcIDWithBlock(&erste, geraet, nullptr, zaehlen), 0);
    ASSERT_EQ(hal.AudioDeviceStart(geraet, erste), 0);
    const std::size_t vorher = aufrufe->load();
    ASSERT_TRUE(warteBis([&] { return aufrufe->load() > vorher; })) << "the procedure runs";

    std::latch los(kZerstoerer + 1);
    std::vector<OSStatus> antworten(kZerstoerer, 1);
    std::vector<std::thread> faeden;
    for (int i = 0; i < kZerstoerer; ++i) {
      faeden.emplace_back([&, i] {
        los.arrive_and_wait();
        antworten[i] = hal.AudioHardwareDestroyAggregateDevice(geraet);
      });
    }
    int gemacht = 0;
    faeden.emplace_back([&] {
      los.arrive_and_wait();
      // Until the device is gone for new procedures.
      for (;;) {
        AudioDeviceIOProcID proc = nullptr;
        if (hal.AudioDeviceCreateIOProcIDWithBlock(&proc, geraet, nullptr, zaehlen) != 0) break;
        ++gemacht;
        hal.AudioDeviceStart(geraet, proc);
      }
    });
    for (auto& f : faeden) f.join();
    EXPECT_EQ(std::count(antworten.begin(), antworten.end(), 0), 1) << "one destruction succeeds";
    EXPECT_EQ(std::count(antworten.begin(), antworten.end(), kAudioHardwareBadObjectError), kZerstoerer - 1)
        << "the others find it destroyed";

    // Nothing runs on: no call comes for a while (a running procedure calls
    // several times in this span).
    const std::size_t gesehen = aufrufe->load();
    const std::uint64_t ab = hal.AudioConvertHostTimeToNanos(hal.AudioGetCurrentHostTime());
    warteBis([&] { return hal.AudioConvertHostTimeToNanos(hal.AudioGetCurrentHostTime()) - ab > 300'000'000ull; });
    EXPECT_EQ(aufrufe->load(), gesehen) << "a procedure runs on after its device was destroyed (" << gemacht
                                        << " made meanwhile)";
    EXPECT_EQ(hal.AudioHardwareDestroyProcessTap(tap), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, AudioHALVertragNebenlaeufig, ::testing::ValuesIn(vertragBackends()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zavren::test
