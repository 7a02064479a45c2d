/*
 * Derives a tap's stream description from the scenario's tap format, and maps the audio calls that
 * can be made to fail to and from their function names. The name table is indexed by the Aufruf
 * value, so its entries must stay in the enum's order.
 */
#include "plattform/simulation/szenario.h"

#include <array>

namespace zavren::simulation {

namespace {

constexpr std::uint32_t kFlagSignedInteger = 1u << 2;
constexpr std::uint32_t kFlagNonInterleaved = 1u << 5;

constexpr std::array<const char*, kAufrufAnzahl> kAufrufNamen = {
    "AudioObjectAddPropertyListenerBlock",
    "AudioObjectRemovePropertyListenerBlock",
    "AudioHardwareCreateProcessTap",
    "AudioHardwareDestroyProcessTap",
    "AudioHardwareCreateAggregateDevice",
    "AudioHardwareDestroyAggregateDevice",
    "AudioDeviceCreateIOProcIDWithBlock",
    "AudioDeviceStart",
    "AudioDeviceStop",
    "AudioDeviceDestroyIOProcID",
};

}  // namespace

AudioStreamBasicDescription TapFormat::beschreibung(double geraeteRate, bool mono) const {
  const std::uint32_t kanalZahl = mono ? 1 : kanaele;
  AudioStreamBasicDescription f{};
  f.mSampleRate = rate.value_or(geraeteRate);
  f.mFormatID = formatID;
  std::uint32_t abgeleitet = (gleitkomma ? std::uint32_t{kAudioFormatFlagIsFloat} : kFlagSignedInteger) | kAudioFormatFlagIsPacked;
  if (!verschachtelt) abgeleitet |= kFlagNonInterleaved;
  // A given `flags` replaces the derived set whole; it is not merged with it.
  f.mFormatFlags = flags.value_or(abgeleitet);
  const std::uint32_t bytesProKanal = bits / 8;
  // Interleaved, one buffer carries every channel; otherwise each buffer holds one channel.
  // Example: 32-bit stereo gives 8 bytes per frame interleaved and 4 non-interleaved.
  f.mBytesPerFrame = verschachtelt ? bytesProKanal * kanalZahl : bytesProKanal;
  f.mFramesPerPacket = 1;
  f.mBytesPerPacket = f.mBytesPerFrame;
  f.mChannelsPerFrame = kanalZahl;
  f.mBitsPerChannel = bits;
  return f;
}

const char* aufrufName(Aufruf aufruf) { return kAufrufNamen[static_cast<std::size_t>(aufruf)]; }

std::optional<Aufruf> aufrufAusName(const std::string& name) {
  // The search is linear and compares exactly, so a name with a different case gives nullopt.
  for (std::size_t i = 0; i < kAufrufNamen.size(); ++i)
    if (name == kAufrufNamen[i]) return static_cast<Aufruf>(i);
  return std::nullopt;
}

}  // namespace zavren::simulation
