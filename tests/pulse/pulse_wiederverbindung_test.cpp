// A server that goes away: the backend tells it as a change of the default
// output device, waits for the server to return (up to 3 s after the loss)
// and then shows it with new objects; a server gone for good answers 'stop'
// once that time has passed. On a private PulseAudio server.
#ifdef ZAVREN_MIT_PULSE
#include <gtest/gtest.h>

#include <atomic>
#include <utility>

#include "plattform/pulse/pulse_plattform.h"
#include "coreaudio/simulation_hilfen.h"
#include "hilfen/klangserver.h"
#include "lifecycle/dispatch.h"

namespace zavren::pulse {
namespace {

using test::Klangserver;

TEST(PulseWiederverbindung, VerlustIstGeraetewechselUndRueckkehrNeueObjekte) {
  if (auto fehlt = Klangserver::fehlt(Klangserver::Art::pulseaudio)) GTEST_SKIP() << *fehlt;
  std::string grund;
  auto server = Klangserver::starten(Klangserver::Art::pulseaudio, &grund);
  ASSERT_TRUE(server) << grund;
  std::shared_ptr<AudioHAL> hal = halFuer(server->umgebung());
  ASSERT_TRUE(hal);

  auto [status, vorher] = test::wert<AudioObjectID>(*hal, kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
  ASSERT_EQ(status, 0);
  ASSERT_NE(vorher, kAudioObjectUnknown);

  const auto adresse = test::glob(kAudioHardwarePropertyDefaultOutputDevice);
  const auto queue = dispatch::queue_create("pulse.wiederverbindung");
  std::atomic<int> meldungen{0};
  const auto listener = std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
      [&](std::uint32_t, const AudioObjectPropertyAddress*) { ++meldungen; });
  ASSERT_EQ(hal->AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &adresse, queue, listener), 0);

  // Gone and back again. The backend sees the loss a moment after the
  // server's process is gone (when its loop reads the end of the
  // connection), and a read waits for the return only while the loss is
  // recent: so the reads are polled until the server is back.
  ASSERT_TRUE(server->neuStarten(&grund)) << grund;
  std::pair<OSStatus, AudioObjectID> wieder{};
  EXPECT_TRUE(test::warteBis([&] {
    wieder = test::wert<AudioObjectID>(*hal, kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
    return wieder.first == 0 && wieder.second != kAudioObjectUnknown && wieder.second != vorher;
  })) << "status " << wieder.first << ", device " << wieder.second << ": a returning server is a device change";
  const AudioObjectID nachher = wieder.second;
  EXPECT_EQ(test::text(*hal, nachher, kAudioDevicePropertyDeviceUID).second,
            std::optional<std::string>(Klangserver::kSenkeA));
  EXPECT_EQ(test::wert<double>(*hal, vorher, kAudioDevicePropertyNominalSampleRate).first,
            kAudioHardwareBadObjectError);
  EXPECT_TRUE(test::warteBis([&] { return meldungen.load() >= 1; }));

  // Gone for good: once the backend has seen it and the grace time has
  // passed, every server read answers 'stop' (a read before the backend saw
  // the loss still answers from what it mirrored); the lists of the
  // backend's own objects still answer.
  server->anhalten();
  OSStatus weg = 0;
  EXPECT_TRUE(test::warteBis([&] {
    weg = test::wert<AudioObjectID>(*hal, kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice).first;
    return weg == kAudioHardwareNotRunningError;
  })) << "the default output device answers " << weg;
  EXPECT_EQ(test::liste(*hal, kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList).first,
            kAudioHardwareNotRunningError);
  EXPECT_EQ(test::groesse(*hal, kAudioObjectSystemObject, kAudioHardwarePropertyDevices),
            std::make_pair(OSStatus{0}, std::uint32_t{0}));
  EXPECT_EQ(hal->AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &adresse, queue, listener), 0);
  hal.reset();
}

}  // namespace
}  // namespace zavren::pulse
#endif
