// The JSON value of every line the tool prints, and its compact serialiser.
//
// Values are immutable; the cases with a payload hold it in a shared box, so
// copying a value is cheap and a value built on one thread may be written on
// another. An object is an ordered list of pairs, not a map: keys keep the
// order the builder gave them, and a key given twice is written twice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zavren {

class JSON {
 public:
  enum class Art { text, zahl, kommazahl, wahrheit, liste, objekt, null };
  using Liste = std::vector<JSON>;
  using Paar = std::pair<std::string, JSON>;
  using Objekt = std::vector<Paar>;

  JSON() = default;  // null

  static JSON text(std::string s);
  static JSON zahl(std::int64_t z);
  static JSON kommazahl(double d);
  static JSON wahrheit(bool b);
  static JSON liste(Liste elemente);
  static JSON objekt(Objekt paare);
  static JSON null() { return JSON(); }
  // `text` of a present text, `null` of an absent one.
  static JSON textOderNull(const std::optional<std::string>& s);

  Art art() const;

  // Read access; each asserts the case (callers test art() first).
  const std::string& alsText() const;
  std::int64_t alsZahl() const;
  double alsKommazahl() const;
  bool alsWahrheit() const;
  const Liste& alsListe() const;
  const Objekt& alsObjekt() const;
  // The value of the first pair with this key, or nullptr (objects only).
  const JSON* wert(std::string_view schluessel) const;

  // Same case and same payload, element by element; a kommazahl compares as
  // a double (NaN equals nothing, -0.0 equals 0.0). Meant for tests.
  bool operator==(const JSON& anderer) const;

  // Compact serialisation, without a trailing newline.
  std::string kodiert() const;
  // Appends the compact serialisation to `ziel`.
  void schreibe(std::string& ziel) const;
  // Appends one JSON string literal, quotes included.
  static void schreibeText(std::string_view s, std::string& ziel);

 private:
  using Inhalt = std::variant<std::monostate,                       // null
                              std::shared_ptr<const std::string>,   // text
                              std::int64_t,                         // zahl
                              double,                               // kommazahl
                              bool,                                 // wahrheit
                              std::shared_ptr<const Liste>,         // liste
                              std::shared_ptr<const Objekt>>;       // objekt
  explicit JSON(Inhalt i) : inhalt_(std::move(i)) {}
  Inhalt inhalt_;
};

}  // namespace zavren
