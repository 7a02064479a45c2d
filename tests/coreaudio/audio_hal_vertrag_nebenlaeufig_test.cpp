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

INSTANTIATE_TEST_SUITE_P(Backends, AudioHALVertragNebenlaeufig, ::testing::ValuesIn(vertragBackends()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zavren::test
