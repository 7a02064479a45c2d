// The one failure of reading the command line, and the value-or-failure
// that the reader returns. Errors are values: nothing here throws.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zavren {

struct ArgumentFehler {
  std::string meldung;  // the complete message shown to the user

  bool operator==(const ArgumentFehler&) const = default;
};

// A value of T, or the message that rejected the command line.
template <class T>
class [[nodiscard]] ArgumentErgebnis {
 public:
  ArgumentErgebnis(T wert) : inhalt_(std::in_place_index<0>, std::move(wert)) {}
  ArgumentErgebnis(ArgumentFehler fehler) : inhalt_(std::in_place_index<1>, std::move(fehler)) {}

  bool ok() const { return inhalt_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& wert() const& { return std::get<0>(inhalt_); }
  T&& wert() && { return std::get<0>(std::move(inhalt_)); }
  const ArgumentFehler& fehler() const { return std::get<1>(inhalt_); }

 private:
  std::variant<T, ArgumentFehler> inhalt_;
};

}  // namespace zavren
