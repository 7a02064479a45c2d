/*
 * Implements the checked value readers shared by the scenario sections. Each takes a JSON value
 * and its path, checks its type and range, and either returns the value or calls problem, which
 * throws a Problem whose text names the path. Paths are built with feldPfad and elementPfad as the
 * sections descend. Most numeric readers narrow through ganzeZahl, so range messages look the same
 * everywhere.
 */
#include "plattform/simulation/szenario_werte.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

namespace zavren::simulation::leser {

// Declared [[noreturn]], so callers may dereference or return right after a failing check without
// a fallback value.
void problem(std::string text) { throw Problem{std::move(text)}; }

std::string feldPfad(const std::string& pfad, std::string_view schluessel) {
  // The top-level path is empty, so its keys get no leading dot: "" and "prozesse" give
  // "prozesse", while "prozesse[2]" and "pid" give "prozesse[2].pid".
  return pfad.empty() ? std::string(schluessel) : pfad + "." + std::string(schluessel);
}

std::string elementPfad(const std::string& pfad, std::size_t i) { return pfad + "[" + std::to_string(i) + "]"; }

std::int64_t ganzeZahl(const Json& j, const std::string& pfad, std::int64_t min, std::int64_t max) {
  if (!j.is_number_integer()) problem(pfad + ": ganze Zahl erwartet");
  // An unsigned value above max is rejected while still in uint64 form. Converting it to int64
  // first could give a number that falsely falls inside the range.
  if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(max))
    problem(pfad + ": " + j.dump() + " liegt nicht zwischen " + std::to_string(min) + " und " + std::to_string(max));
  const auto wert = j.get<std::int64_t>();
  if (wert < min || wert > max)
    problem(pfad + ": " + std::to_string(wert) + " liegt nicht zwischen " + std::to_string(min) + " und " +
            std::to_string(max));
  return wert;
}

double zahl(const Json& j, const std::string& pfad) {
  if (!j.is_number()) problem(pfad + ": Zahl erwartet");
  return j.get<double>();
}

double positiveZahl(const Json& j, const std::string& pfad) {
  const double wert = zahl(j, pfad);
  // The negated comparison rejects 0 and every negative number.
  if (!(wert > 0)) problem(pfad + ": Zahl größer als 0 erwartet");
  return wert;
}

bool wahrheit(const Json& j, const std::string& pfad) {
  if (!j.is_boolean()) problem(pfad + ": true oder false erwartet");
  return j.get<bool>();
}

std::string text(const Json& j, const std::string& pfad) {
  if (!j.is_string()) problem(pfad + ": Text erwartet");
  return j.get<std::string>();
}


std::optional<std::string> textOderNull(const Json& j, const std::string& pfad) {
  if (j.is_null()) return std::nullopt;
  return text(j, pfad);
}

std::int64_t millisekunden(const Json& j, const std::string& pfad) {
  // Times are limited to 0 through the int32 maximum, roughly 24.8 days in milliseconds.
  return ganzeZahl(j, pfad, 0, std::numeric_limits<std::int32_t>::max());
}

pid_t pidWert(const Json& j, const std::string& pfad) {
  // "eigen" is resolved at read time to the pid of the process doing the reading.
  if (j.is_string() && j.get<std::string>() == "eigen") return ::getpid();
  // Negative integers get a pid-specific message here instead of ganzeZahl's generic range
  // message.
  if (!j.is_number_integer() || (j.is_number_integer() && !j.is_number_unsigned() && j.get<std::int64_t>() < 0))
    problem(pfad + ": pid (ganze Zahl ab 0) oder \"eigen\" erwartet");
  return static_cast<pid_t>(ganzeZahl(j, pfad, 0, std::numeric_limits<std::int32_t>::max()));
}

AudioObjectID objektID(const Json& j, const std::string& pfad) {
  if (!j.is_number_integer()) problem(pfad + ": Objekt-ID (ganze Zahl ab 2) erwartet");
  // Rejects 0, 1 and every negative integer, since negatives are never unsigned, before the range
  // check up to the uint32 maximum.
  if (!j.is_number_unsigned() || j.get<std::uint64_t>() < 2)
    problem(pfad + ": Objekt-ID ab 2 erwartet (0 ist kein Objekt, 1 das Systemobjekt)");
  return static_cast<AudioObjectID>(ganzeZahl(j, pfad, 2, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t viererWert(const Json& j, const std::string& pfad, const char* beispiel) {
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    // Exactly four characters from 0x20 to 0x7E, so codes with a trailing space like "uid " are
    // accepted.
    const bool druckbar =
        s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (!druckbar)
      problem(pfad + ": genau vier druckbare Zeichen erwartet (z. B. \"" + beispiel + "\"), nicht \"" + s + "\"");
    return ZAVREN_VIERER(s[0], s[1], s[2], s[3]);
  }
  if (j.is_number_integer())
    return static_cast<std::uint32_t>(ganzeZahl(j, pfad, 0, std::numeric_limits<std::uint32_t>::max()));
  problem(pfad + ": vier Zeichen (z. B. \"" + beispiel + "\") oder Zahl erwartet");
}

OSStatus statusWert(const Json& j, const std::string& pfad) {
  if (j.is_number_integer())
    return static_cast<OSStatus>(static_cast<std::uint32_t>(ganzeZahl(
        j, pfad, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::uint32_t>::max())));
  // A string status is read as a four-character code such as "!obj".
  if (j.is_string()) return static_cast<OSStatus>(viererWert(j, pfad, "!obj"));
  problem(pfad + ": Status als Zahl oder vier Zeichen (z. B. \"!obj\") erwartet");
}

const Json& liste(const Json& j, const std::string& pfad) {
  // Only checks the type; the same value is returned so callers can index it directly.
  if (!j.is_array()) problem(pfad + ": Liste erwartet");
  return j;
}

}  // namespace zavren::simulation::leser
