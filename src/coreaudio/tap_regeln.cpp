/*
 * Puts the tap rules into code: which processes a tap hears, whether it can leave any out,
 * case-blind UID comparison and a UUID shape check.
 */
#include "coreaudio/tap_regeln.h"

#include <algorithm>
#include <cctype>

namespace zavren {

bool tapSchliesstEin(const CATapDescription& beschreibung, std::optional<AudioObjectID> prozess) {
  const auto& genannt = beschreibung.processes;
  const bool istGenannt = prozess && std::find(genannt.begin(), genannt.end(), *prozess) != genannt.end();
  // Exclusive differs from named: an exclusive tap hears a named process (true != true) as false,
  // and an unknown one (true != false) as true.
  return beschreibung.exclusive != istGenannt;
}

bool tapKannAusschliessen(const CATapDescription& beschreibung) {
  return !beschreibung.exclusive || !beschreibung.processes.empty();
}

bool tapUIDGleich(std::string_view a, std::string_view b) {
  // The size check comes first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

bool tapUUIDGueltig(std::string_view uuid) {
  if (uuid.size() != 36) return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // Hyphens sit at 8, 13, 18 and 23, splitting the 36 characters into groups of 8-4-4-4-12.
    const bool strich = i == 8 || i == 13 || i == 18 || i == 23;
    if (strich ? uuid[i] != '-' : !std::isxdigit(static_cast<unsigned char>(uuid[i]))) return false;
  }
  return true;
}

}  // namespace zavren
