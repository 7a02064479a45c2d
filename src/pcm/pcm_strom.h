// The last stage of capture: mono float samples at the target rate become
// signed 16-bit little-endian bytes, kept pending and written only in whole
// frames of 100 ms, so a reader always receives frame-aligned data. Also
// inserts silence for gaps, pads the last partial frame, and counts the bytes
// that reached the descriptor.
//
// Not synchronised: the pump calls everything on its own serial queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zavren {

class PCMStrom {
 public:
  // `zielRate` in Hz (the command line guarantees 8000..48000, a multiple of
  // 10); frames go to `fd`, standard output unless a test gives a pipe.
  explicit PCMStrom(std::int64_t zielRate, int fd = 1);
  PCMStrom(const PCMStrom&) = delete;
  PCMStrom& operator=(const PCMStrom&) = delete;

  // Appends the samples as s16le: non-finite values become 0, the rest is
  // clipped to [-1, 1], scaled by 32767 and rounded half away from zero, all
  // in single precision; -32768 never occurs. A null start or a count of 0
  // appends nothing.
  void anhaengen(const float* start, std::size_t anzahl);
  void anhaengen(std::span<const float> samples) { anhaengen(samples.data(), samples.size()); }
  // Appends `samples` silent samples; 0 or less appends nothing.
  void stilleAnhaengen(std::int64_t samples);
  // Pads the pending bytes with silence up to the next whole frame.
  void auffuellen();
  // Writes every whole pending frame in one go; false when the write failed.
  // The frames of a failed attempt are dropped and not counted.
  bool rahmenSchreiben();

  std::int64_t geschriebeneBytes() const { return geschriebeneBytes_; }
  std::int64_t rahmenBytes() const { return rahmenBytes_; }
  std::size_t ausstehendeBytes() const { return bytes_.size(); }

  // One sample as the stream writes it.
  static std::int16_t alsInt16(float x);

 private:
  const std::int64_t rahmenBytes_;
  std::vector<std::uint8_t> bytes_;
  std::int64_t geschriebeneBytes_ = 0;
  const int fd_;
};

}  // namespace zavren
