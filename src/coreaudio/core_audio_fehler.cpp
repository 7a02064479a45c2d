/*
 * Turns errors into text. viererCode prints a status as its four bytes, top byte first, when all
 * are printable, and otherwise as a signed decimal. description joins the place, that status form
 * and the hint.
 */
#include "coreaudio/core_audio_fehler.h"

namespace zavren {

std::string viererCode(std::int32_t status) {
  auto u = static_cast<std::uint32_t>(status);
  char zeichen[4];
  for (int i = 0; i < 4; ++i) {
    auto b = static_cast<unsigned char>(u >> (24 - 8 * i));
    if (b < 0x20 || b > 0x7E) return std::to_string(status);
    zeichen[i] = static_cast<char>(b);
  }
  return "'" + std::string(zeichen, 4) + "'";
}

std::string CoreAudioFehler::description() const {
  std::string text = ort;
  if (status) text += ": OSStatus " + std::to_string(*status) + " (" + viererCode(*status) + ")";
  if (hinweis) text += ": " + *hinweis;
  return text;
}

}  // namespace zavren
