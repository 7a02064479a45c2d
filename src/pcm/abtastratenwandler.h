// Converts mono 32-bit float audio from the capture device's rate to the
// target rate, with two buffers allocated once at creation and a fixed pull
// protocol: the pump copies a block of up to `maxBlock` samples straight into
// `eingabeZeiger`, calls `wandle`, and receives every chunk of converted
// samples through a sink. `abschliessen` flushes what the engine still holds
// at the end of a configuration; the converter is not used after that.
//
// Not synchronised: every call happens on the pump's queue, and the sink runs
// inside the call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "coreaudio/core_audio_fehler.h"
#include "pcm/konverter.h"
#include "pcm/pcm_puffer.h"

namespace zavren {

class Abtastratenwandler {
 public:
  // Receives converted samples; the view is valid only during the call.
  using Senke = std::function<void(std::span<const float> samples)>;

  // Fails with ort "Abtastratenwandler" for a source rate that is not finite
  // and positive, "AVAudioFormat" when either format cannot be made,
  // "AVAudioConverter" when the engine cannot be made and "AVAudioPCMBuffer"
  // when a buffer cannot be made. Equal rates still make an engine.
  static Ergebnis<std::unique_ptr<Abtastratenwandler>> erzeugen(double quellRate, double zielRate,
                                                                std::uint32_t maxBlock,
                                                                const KonverterFabrik& fabrik = soxrKonverter);

  // Converts the `anzahl` samples the caller placed at `eingabeZeiger()`
  // (at most `maxBlock()`). 0 touches neither the engine nor the sink.
  Ergebnis<void> wandle(std::uint32_t anzahl, const Senke& senke);
  // Signals the end of the input and hands over the remaining output.
  Ergebnis<void> abschliessen(const Senke& senke);

  double quellRate() const { return quellRate_; }
  std::uint32_t maxBlock() const { return maxBlock_; }
  float* eingabeZeiger() const { return eingabeZeiger_; }
  std::uint32_t ausgabeKapazitaet() const { return ausgabe_->kapazitaet(); }

  // A rate as the error texts write it: shortest round-trip decimal with at
  // least one digit after the point ("48000.0", "-1.0", "nan", "inf").
  static std::string rateText(double rate);

 private:
  Abtastratenwandler(double quellRate, std::uint32_t maxBlock, std::unique_ptr<Konverter> konverter,
                     std::unique_ptr<PCMPuffer> eingabe, std::unique_ptr<PCMPuffer> ausgabe);

  // The conversion loop of both operations: converts until the engine has
  // nothing more for now, handing every chunk to the sink.
  Ergebnis<void> lauf(const Senke& senke, const Konverter::EingabeBlock& block);

  double quellRate_;
  std::uint32_t maxBlock_;
  std::unique_ptr<Konverter> konverter_;
  std::unique_ptr<PCMPuffer> eingabe_;
  std::unique_ptr<PCMPuffer> ausgabe_;
  float* eingabeZeiger_;
};

}  // namespace zavren
