// A server that goes away: the backend tells it as a change of the default
// output device, waits for the server to return (up to 3 s after the loss)
// and then shows it with new objects; a server gone for good answers 'stop'
// once that time has passed. On a private PulseAudio server.
#ifdef ZAVREN_MIT_PULSE
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "plattform/pulse/pulse_plattform.h"
#include "coreaudio/simulation_hilfen.h"
#include "hilfen/klangserver.h"
#include "lifecycle/dispatch.h"

namespace zavren::pulse {
namespace {

using namespace std::chrono_literals;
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

  // Back again: the read waits for it and finds the default sink anew.
  ASSERT_TRUE(server->neuStarten(&grund)) << grund;
  auto [wiederStatus, nachher] =
      test::wert<AudioObjectID>(*hal, kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
  EXPECT_EQ(wiederStatus, 0);
  EXPECT_NE(nachher, kAudioObjectUnknown);
  EXPECT_NE(nachher, vorher) << "a returning server is a device change";
  EXPECT_EQ(test::text(*hal, nachher, kAudioDevicePropertyDeviceUID).second,
            std::optional<std::string>(Klangserver::kSenkeA));
  EXPECT_EQ(test::wert<double>(*hal, vorher, kAudioDevicePropertyNominalSampleRate).first,
            kAudioHardwareBadObjectError);
  EXPECT_TRUE(test::warteBis([&] { return meldungen.load() >= 1; }));

  // Gone for good: after the grace time every server read answers 'stop';
  // the lists of the backend's own objects still answer.
  server->anhalten();
  const auto beginn = std::chrono::steady_clock::now();
  EXPECT_EQ(test::wert<AudioObjectID>(*hal, kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice).first,
            kAudioHardwareNotRunningError);
  EXPECT_LT(std::chrono::steady_clock::now() - beginn, 5s);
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
