// The values and objects of a scenario file as the reader checks them: each
// reader takes a JSON value and its path in the file ("prozesse[2].pid")
// and gives the value, or stops the reading with the first problem, whose
// text names the path. Used by the scenario reader's files only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "coreaudio/audio_typen.h"

namespace zavren::simulation::leser {

using Json = nlohmann::ordered_json;

// The first problem found; thrown inside the reader only and turned into
// the error value at its two entry points (szenario_leser.h).
struct Problem {
  std::string text;
};

[[noreturn]] void problem(std::string text);

std::string feldPfad(const std::string& pfad, std::string_view schluessel);
std::string elementPfad(const std::string& pfad, std::size_t i);

std::int64_t ganzeZahl(const Json& j, const std::string& pfad, std::int64_t min, std::int64_t max);
double zahl(const Json& j, const std::string& pfad);
double positiveZahl(const Json& j, const std::string& pfad);
bool wahrheit(const Json& j, const std::string& pfad);
std::string text(const Json& j, const std::string& pfad);
std::optional<std::string> textOderNull(const Json& j, const std::string& pfad);
std::int64_t millisekunden(const Json& j, const std::string& pfad);
// A pid, or "eigen" for the pid of the process that reads the scenario.
pid_t pidWert(const Json& j, const std::string& pfad);
AudioObjectID objektID(const Json& j, const std::string& pfad);
// A four-character code ("ppid", "uid ", "!obj") or its number.
std::uint32_t viererWert(const Json& j, const std::string& pfad, const char* beispiel);
OSStatus statusWert(const Json& j, const std::string& pfad);
const Json& liste(const Json& j, const std::string& pfad);

// A JSON object whose keys are all known ("kommentar" is allowed everywhere).
class Objekt {
 public:
  Objekt(const Json& j, std::string pfad, std::initializer_list<std::string_view> erlaubt)
      : j_(j), pfad_(std::move(pfad)) {
    if (!j.is_object()) problem((pfad_.empty() ? std::string("oberste Ebene") : pfad_) + ": Objekt erwartet");
    for (const auto& [schluessel, wert] : j.items()) {
      (void)wert;
      if (schluessel == "kommentar") continue;
      if (std::find(erlaubt.begin(), erlaubt.end(), schluessel) == erlaubt.end())
        problem("unbekannter Schlüssel " + feldPfad(pfad_, schluessel));
    }
  }

  const Json* feld(std::string_view schluessel) const {
    auto it = j_.find(schluessel);
    return it == j_.end() ? nullptr : &*it;
  }
  const Json& pflicht(std::string_view schluessel) const {
    const Json* f = feld(schluessel);
    if (f == nullptr) problem(pfad(schluessel) + " fehlt");
    return *f;
  }
  std::string pfad(std::string_view schluessel) const { return feldPfad(pfad_, schluessel); }
  const std::string& pfad() const { return pfad_; }

  template <class T, class Lesen>
  void optional(std::string_view schluessel, T& ziel, Lesen lesen) const {
    if (const Json* f = feld(schluessel)) ziel = lesen(*f, pfad(schluessel));
  }

 private:
  const Json& j_;
  std::string pfad_;
};

}  // namespace zavren::simulation::leser
