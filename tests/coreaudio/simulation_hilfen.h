// Reading the simulated audio system through the seam exactly as a caller
// does, a WAV writer for audio-source tests, and the Goertzel filter that
// tells whether a tone is in a signal.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coreaudio/audio_hal.h"
#include "coreaudio/cf_string.h"
#include "plattform/simulation/simuliertes_audio_system.h"
#include "plattform/simulation/szenario.h"

namespace zavren::test {

// A process object of a scenario built in C++.
inline simulation::AudioProzessObjekt prozess(AudioObjectID objekt, pid_t pid, std::optional<std::string> bundle,
                                              bool ein = false, bool aus = false) {
  simulation::AudioProzessObjekt p;
  p.objekt = objekt;
  p.pid = pid;
  p.bundle = std::move(bundle);
  p.eingabe = ein;
  p.ausgabe = aus;
  return p;
}

// A simulated system whose clock moves only when the test advances it.
inline std::shared_ptr<simulation::SimuliertesAudioSystem> handgesteuert(simulation::Szenario s) {
  simulation::SimuliertesAudioSystem::Optionen o;
  o.handgesteuerteZeit = true;
  return simulation::SimuliertesAudioSystem::erzeugen(std::move(s), o);
}

inline AudioObjectPropertyAddress glob(AudioObjectPropertySelector s) {
  return {s, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

template <class T>
std::pair<OSStatus, T> wert(AudioHAL& hal, AudioObjectID objekt, AudioObjectPropertySelector s, T start = T{}) {
  auto a = glob(s);
  std::uint32_t groesse = sizeof(T);
  T w = start;
  OSStatus status = hal.AudioObjectGetPropertyData(objekt, &a, 0, nullptr, &groesse, &w);
  return {status, w};
}

inline std::pair<OSStatus, std::uint32_t> groesse(AudioHAL& hal, AudioObjectID objekt, AudioObjectPropertySelector s) {
  auto a = glob(s);
  std::uint32_t g = 0xDEAD;
  OSStatus status = hal.AudioObjectGetPropertyDataSize(objekt, &a, 0, nullptr, &g);
  return {status, g};
}

// The list after a size query; status of whichever call failed.
inline std::pair<OSStatus, std::vector<AudioObjectID>> liste(AudioHAL& hal, AudioObjectID objekt,
                                                             AudioObjectPropertySelector s) {
  auto [status, g] = groesse(hal, objekt, s);
  // An empty list is not read for data (there is no buffer to hand over),
  // as the tool's own list reader does.
  if (status != 0 || g < sizeof(AudioObjectID)) return {status, {}};
  std::vector<AudioObjectID> ids(g / 4);
  auto a = glob(s);
  std::uint32_t geliefert = g;
  status = hal.AudioObjectGetPropertyData(objekt, &a, 0, nullptr, &geliefert, ids.data());
  ids.resize(geliefert / 4);
  return {status, ids};
}

// The text, released again; absent for a null reference.
inline std::pair<OSStatus, std::optional<std::string>> text(AudioHAL& hal, AudioObjectID objekt,
                                                            AudioObjectPropertySelector s) {
  auto a = glob(s);
  CFStringRef ref = nullptr;
  std::uint32_t groesse = sizeof(ref);
  OSStatus status = hal.AudioObjectGetPropertyData(objekt, &a, 0, nullptr, &groesse, &ref);
  std::optional<std::string> t;
  if (ref != nullptr) t = CFStringText(ref);
  CFRelease(ref);
  return {status, t};
}

inline std::pair<OSStatus, AudioObjectID> objektVonPID(AudioHAL& hal, pid_t pid) {
  auto a = glob(kAudioHardwarePropertyTranslatePIDToProcessObject);
  AudioObjectID objekt = 0;
  std::uint32_t groesse = sizeof(objekt);
  OSStatus status = hal.AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, sizeof(pid), &pid, &groesse, &objekt);
  return {status, objekt};
}

// Magnitude of one frequency, as the amplitude of a sine of that frequency.
inline double goertzel(const std::vector<float>& x, double frequenz, double rate) {
  const double w = 2.0 * M_PI * frequenz / rate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double leistung = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2.0 * std::sqrt(std::max(leistung, 0.0)) / static_cast<double>(x.size());
}

// A WAV file's bytes: format 1 (integer PCM) or 3 (float), interleaved samples
// given as floats in -1..1.
inline std::string wavBytes(std::uint16_t format, std::uint16_t bits, std::uint16_t kanaele, std::uint32_t rate,
                            const std::vector<float>& verschachtelt) {
  std::string daten;
  for (float v : verschachtelt) {
    if (format == 3 && bits == 32) {
      daten.append(reinterpret_cast<const char*>(&v), 4);
    } else if (bits == 16) {
      auto s = static_cast<std::int16_t>(std::lround(v * 32767.0));
      daten.append(reinterpret_cast<const char*>(&s), 2);
    } else if (bits == 24) {
      auto s = static_cast<std::int32_t>(std::lround(v * 8388607.0));
      daten.append(reinterpret_cast<const char*>(&s), 3);
    }
  }
  auto le = [](std::uint32_t w, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
    return s;
  };
  const std::uint16_t block = static_cast<std::uint16_t>(kanaele * bits / 8);
  std::string fmt = le(format, 2) + le(kanaele, 2) + le(rate, 4) + le(rate * block, 4) + le(block, 2) + le(bits, 2);
  std::string koerper = "WAVE";
  koerper += "fmt " + le(static_cast<std::uint32_t>(fmt.size()), 4) + fmt;
  koerper += "LIST" + le(4, 4) + "INFO";  // a chunk the reader must skip
  koerper += "data" + le(static_cast<std::uint32_t>(daten.size()), 4) + daten;
  return "RIFF" + le(static_cast<std::uint32_t>(koerper.size()), 4) + koerper;
}

}  // namespace zavren::test
