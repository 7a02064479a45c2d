/*
 * Compares the usage text with a fixed copy, byte for byte. It also looks up the typographic
 * characters by their UTF-8 bytes, so a source file saved in another encoding or a look-alike
 * character fails here, and it checks that the text has no trailing newline.
 */
#include "cli/benutzung.h"

#include <gtest/gtest.h>

namespace zavren {
namespace {

TEST(BenutzungTest, TextByteFuerByte) {
  const char* erwartet =
      R"(zavren-audio 0.1.0 — Mikrofon-Erkennung und Systemton für ZavrenStack Meetings (macOS 14.2+)

Befehle:
  watch   [--intervall-ms 1000] [--ignoriere-pid <pid> …] [--ignoriere-bundle-praefix <präfix> …]
          JSON-Zeilen auf stdout, sobald sich die Menge der Mikrofon-Nutzer ändert.
  capture [--rate 16000] [--ignoriere-pid <pid> …] [--ignoriere-bundle-praefix <präfix> …]
          Systemton als s16le mono PCM auf stdout (Rahmen à 100 ms), Status als JSON auf stderr.
  berechtigung [--anfragen]
          Status der Berechtigung „Nur Systemaudio-Aufnahme" (mit --anfragen: Systemdialog zeigen).
  prozesse
          Diagnose: alle Core-Audio-Prozesse mit Eingabe/Ausgabe-Status.
  version

Ende: SIGTERM, SIGINT oder stdin geschlossen (wenn stdin eine Pipe ist).)";
  // The whole text must match, including the two-line layout of each command and the closing
  // sentence about how the program ends.
  EXPECT_EQ(benutzung(), erwartet);
  // The characters that are easy to get wrong, by their bytes.
  EXPECT_NE(benutzung().find("0.1.0 \xE2\x80\x94 Mikrofon"), std::string::npos);   // em dash
  // E2 80 A6 is the UTF-8 form of the single ellipsis character, not three dots.
  EXPECT_NE(benutzung().find("<pid> \xE2\x80\xA6]"), std::string::npos);          // ellipsis
  // The opening mark is U+201E (E2 80 9E) while the closing one is the plain ASCII quote, exactly
  // as the text holds it.
  EXPECT_NE(benutzung().find("\xE2\x80\x9ENur Systemaudio-Aufnahme\" "), std::string::npos);
  // The caller adds its own line end, so the text must end on the last sentence.
  EXPECT_NE(benutzung().back(), '\n');
}

}  // namespace
}  // namespace zavren
