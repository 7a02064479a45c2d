// The backends behind the audio seam, each with what the contract tests need
// around it: the simulation on a scenario, `keins` (no audio system), and the
// backend on the Linux sound servers on a private PulseAudio and a private
// PipeWire server with real players and a real recorder.
//
// A backend that cannot be set up is a failure with its reason, never a skip:
// a missing server program or a server that does not start must not let the
// contract pass unseen. Only a build made without the sound-server backend
// on purpose (-DZAVREN_PULSE=OFF) skips those rows.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coreaudio/audio_hal.h"

namespace zavren::test {

// The app id of the player whose tone is `kSpielerFrequenz`.
inline constexpr const char* kVertragSpielerBundle = "org.zavren.Vertrag.Spieler";
inline constexpr double kSpielerFrequenz = 1000;  // Hz
inline constexpr double kAndererFrequenz = 440;   // Hz, off the player's harmonics
inline constexpr double kVertragTonAmplitude = 0.25;
inline constexpr double kVertragZweiteRate = 44100;  // the rate of the device the default output changes to

// One backend with what the suite drives around it.
class VertragUmgebung {
 public:
  virtual ~VertragUmgebung() = default;
  // The backend with the checks in front of it, as the composition root
  // puts it together.
  virtual AudioHAL& hal() = 0;
  // False for `keins`: every call but the host clock answers 'stop'.
  virtual bool hatAudioSystem() const { return true; }
  // Plays kSpielerFrequenz on the default output under kVertragSpielerBundle.
  virtual pid_t spielerPid() const = 0;
  // Plays kAndererFrequenz on the default output.
  virtual pid_t andererPid() const = 0;
  // Records from a microphone.
  virtual pid_t aufnehmerPid() const = 0;
  // Makes the default output device change to the second device
  // (kVertragZweiteRate).
  virtual void standardWechseln() = 0;
  // Makes a new process appear that plays; its pid.
  virtual pid_t neuerSpieler() = 0;
  // What the server itself shows, for failure messages.
  virtual std::string zustand() { return ""; }
};

struct VertragBackend {
  std::string name;
  // nullptr and a reason; `ueberspringen` is set only where the build left
  // the backend out on purpose.
  std::function<std::unique_ptr<VertragUmgebung>(std::string* grund, bool* ueberspringen)> erzeugen;
  // False for `keins`, whose contract is to answer 'stop'.
  bool audioSystem = true;
};

inline void PrintTo(const VertragBackend& b, std::ostream* os) { *os << b.name; }

// A fresh UUID in canonical form, unique within the process.
std::string vertragUUID();
// A tap description as the capture session makes one, of everything but
// `prozesse` (exclusive) or of exactly them.
CATapDescription vertragTap(std::vector<AudioObjectID> prozesse, bool exklusiv = true, bool mono = false);

// simulation, keins, pulseaudio, pipewire (the last two in every build; they
// skip only in a build without the sound-server backend).
std::vector<VertragBackend> vertragBackends();

// A test over every backend: sets up the backend's environment, fails when a
// backend that should be there cannot be set up, and skips only one the build
// left out on purpose.
class VertragTest : public ::testing::TestWithParam<VertragBackend> {
 protected:
  void SetUp() override {
    std::string grund;
    bool ueberspringen = false;
    umgebung_ = GetParam().erzeugen(&grund, &ueberspringen);
    if (!umgebung_ && ueberspringen) GTEST_SKIP() << grund;
    ASSERT_TRUE(umgebung_) << GetParam().name << " nicht einsatzbereit: " << grund;
  }
  std::unique_ptr<VertragUmgebung> umgebung_;
};

}  // namespace zavren::test
