// Test sounds as WAV files (16-bit integer PCM), written by the test itself so
// that no sound tool is needed to make them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zavren::test {

struct Ton {
  double frequenz = 1000;   // Hz
  double amplitude = 0.25;  // full scale = 1
  double sekunden = 5;
  std::uint32_t rate = 48000;
  std::uint16_t kanaele = 2;  // every channel carries the same sine
};

// A sine tone; false when the file cannot be written.
bool tonSchreiben(const std::string& pfad, const Ton& ton);

// Interleaved float samples (-1..1) as a 16-bit PCM WAV file.
bool wavSchreiben(const std::string& pfad, const std::vector<float>& verschachtelt, std::uint32_t rate,
                  std::uint16_t kanaele);

}  // namespace zavren::test
