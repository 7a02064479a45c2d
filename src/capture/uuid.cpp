#include "capture/uuid.h"

#include <array>
#include <cstdint>
#include <random>

namespace zavren {

std::string neueUUID() {
  // random_device draws from the kernel's entropy source; a fresh one per
  // call keeps this free of shared state across queues.
  std::random_device zufall;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t wort = zufall();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(wort >> (8 * j));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

  static constexpr char kZiffern[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kZiffern[bytes[i] >> 4]);
    text.push_back(kZiffern[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace zavren
