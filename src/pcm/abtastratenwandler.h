// Converts mono 32-bit float audio from the capture device's rate to the
// target rate, with two buffers allocated once at creation and a fixed pull
// protocol: the pump copies a block of up to `maxBlock` samples straight into
// `eingabeZeiger`, calls `wandle`, and receives every chunk of converted
// samples through a sink. `abschliessen` flushes what the engine still holds
// at the end of a configuration; the converter is not used after that.
//
// Settled silence skips the engine: once the engine has been given enough
// consecutive zero samples that nothing non-zero is left inside it, a block
// of zeros is not converted but answered with exactly as many zeros as the
// engine would have produced for it (see `wandle`). The output keeps its
// length and its silence; only where sound returns may its round-off differ
// by a few units in the last place of a float (the engine meets the sound
// at another place of its block and phase structure), at most about 2.5e-7,
// which can move an occasional 16-bit sample by one step.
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
  // A block of zeros (+0.0 or -0.0) in settled silence bypasses the engine
  // when both rates are whole numbers: with the ratio ziel/quelle reduced to
  // p/q, every whole q of its samples become p zeros for the sink, and what
  // is left over (fewer than q) waits as pending zeros that go through the
  // engine ahead of the next block with sound, or of `abschliessen`.
  Ergebnis<void> wandle(std::uint32_t anzahl, const Senke& senke);
  // Signals the end of the input and hands over the remaining output.
  Ergebnis<void> abschliessen(const Senke& senke);

  double quellRate() const { return quellRate_; }
  std::uint32_t maxBlock() const { return maxBlock_; }
  float* eingabeZeiger() const { return eingabeZeiger_; }
  std::uint32_t ausgabeKapazitaet() const { return ausgabe_->kapazitaet(); }
  // Output samples handed out for skipped silence since creation. They come
  // evenly, block by block, not in the engine's bursts.
  std::uint64_t uebersprungeneAusgabe() const { return uebersprungeneAusgabe_; }

  // A rate as the error texts write it: shortest round-trip decimal with at
  // least one digit after the point ("48000.0", "-1.0", "nan", "inf").
  static std::string rateText(double rate);

 private:
  // How silence may bypass the engine: p output samples for every q input
  // samples once `ruheAb` consecutive zeros have gone in. q == 0: never.
  struct Stille {
    std::uint64_t p = 0;
    std::uint64_t q = 0;
    std::uint64_t ruheAb = 0;
  };

  Abtastratenwandler(double quellRate, std::uint32_t maxBlock, std::unique_ptr<Konverter> konverter,
                     std::unique_ptr<PCMPuffer> eingabe, std::unique_ptr<PCMPuffer> ausgabe, Stille stille,
                     std::unique_ptr<PCMPuffer> nullEingabe, std::unique_ptr<PCMPuffer> nullAusgabe);

  static Stille stilleFuer(double quellRate, double zielRate);

  // The conversion loop of both operations: converts until the engine has
  // nothing more for now, handing every chunk to the sink.
  Ergebnis<void> lauf(const Senke& senke, const Konverter::EingabeBlock& block);
  // Hands `puffer`'s first `anzahl` samples to the engine, once.
  Ergebnis<void> einmalGeben(PCMPuffer& puffer, std::uint32_t anzahl, const Senke& senke);
  // Puts the pending zeros through the engine.
  Ergebnis<void> nullenNachreichen(const Senke& senke);

  double quellRate_;
  std::uint32_t maxBlock_;
  std::unique_ptr<Konverter> konverter_;
  std::unique_ptr<PCMPuffer> eingabe_;
  std::unique_ptr<PCMPuffer> ausgabe_;
  float* eingabeZeiger_;

  Stille stille_;
  // Zeros only, never written after creation: the input for pending zeros
  // (maxBlock samples) and the output for skipped silence (as large as the
  // output buffer).
  std::unique_ptr<PCMPuffer> nullEingabe_;
  std::unique_ptr<PCMPuffer> nullAusgabe_;
  // Consecutive zero samples the engine has been given or skipped since the
  // last non-zero one, counted up to `stille_.ruheAb`.
  std::uint64_t nullenInFolge_ = 0;
  // Zero samples of skipped silence not yet given to the engine (< q).
  std::uint64_t ausstehendeNullen_ = 0;
  std::uint64_t uebersprungeneAusgabe_ = 0;
};

}  // namespace zavren
