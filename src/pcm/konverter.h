// The seam between the sample-rate converter and the resampling engine
// behind it. The engine is driven the way a platform converter is: the caller
// asks it to fill an output buffer, and the engine pulls its input through a
// callback that answers with one of three input states. The engine answers
// with one of four result states. Everything the rest of the program knows
// of the engine is this header; the engine itself is one file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pcm/pcm_puffer.h"

namespace zavren {

// What the input callback tells the engine.
enum class EingabeStatus : int {
  HaveData = 0,     // the returned buffer holds input
  NoDataNow = 1,    // nothing more for now; more may come later
  EndOfStream = 2,  // no more input ever: release what is held
};

// What one conversion call reports.
enum class KonvertierStatus : int {
  HaveData = 0,     // output produced; call again, more may follow
  InputRanDry = 1,  // the input callback has nothing more for now
  EndOfStream = 2,  // end of input reached and all output delivered
  Error = 3,
};

class Konverter {
 public:
  // Called as often as the engine wants input. `pakete` is how many frames it
  // would like (a hint the caller may ignore). Sets `*status`; with HaveData
  // the returned buffer's first `laenge()` frames are the input and must stay
  // valid until the engine has used them up (at the latest when a call
  // reports InputRanDry or EndOfStream).
  using EingabeBlock = std::function<const PCMPuffer*(std::uint32_t pakete, EingabeStatus* status)>;

  virtual ~Konverter() = default;

  // Converts into `ausgabe`, whose length afterwards is the number of frames
  // produced (the caller sets it to 0 before). On Error, `fehler` may receive
  // a readable description. The status is an int so that a value outside the
  // four states can reach the caller's check.
  virtual int konvertiere(PCMPuffer& ausgabe, std::optional<std::string>& fehler,
                          const EingabeBlock& eingabe) = 0;
};

// Creates an engine from one format to the other, at its highest quality;
// absent when it cannot.
using KonverterFabrik = std::function<std::unique_ptr<Konverter>(const PCMFormat& quelle, const PCMFormat& ziel)>;

// The engine the tool uses: a band-limited resampler (libsoxr, very high
// quality, linear phase, one thread).
std::unique_ptr<Konverter> soxrKonverter(const PCMFormat& quelle, const PCMFormat& ziel);

}  // namespace zavren
