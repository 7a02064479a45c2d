// The one error record of the platform-audio layer and the PCM pipeline,
// its fixed text form, and `Ergebnis<T>`, the value-or-error that every
// fallible operation returns. Errors are values: nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zavren {

struct CoreAudioFehler {
  std::string code = "core_audio";
  std::string ort;
  std::optional<std::int32_t> status;
  std::optional<std::string> hinweis;

  CoreAudioFehler() = default;
  explicit CoreAudioFehler(std::string ort_, std::optional<std::int32_t> status_ = std::nullopt,
                           std::string code_ = "core_audio",
                           std::optional<std::string> hinweis_ = std::nullopt)
      : code(std::move(code_)), ort(std::move(ort_)), status(status_), hinweis(std::move(hinweis_)) {}

  // "ort[: OSStatus <n> (<vierer>)][: hinweis]"; the code is not part of it.
  std::string description() const;

  bool operator==(const CoreAudioFehler&) const = default;
};

// A status as four printable characters in single quotes ("'!obj'"), or,
// when any byte is outside 0x20..0x7E, its signed decimal value.
std::string viererCode(std::int32_t status);

// A value of T, or the error that prevented it.
template <class T>
class [[nodiscard]] Ergebnis {
 public:
  Ergebnis(T wert) : inhalt_(std::in_place_index<0>, std::move(wert)) {}
  Ergebnis(CoreAudioFehler fehler) : inhalt_(std::in_place_index<1>, std::move(fehler)) {}

  bool ok() const { return inhalt_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& wert() & { return std::get<0>(inhalt_); }
  const T& wert() const& { return std::get<0>(inhalt_); }
  T&& wert() && { return std::get<0>(std::move(inhalt_)); }
  T* operator->() { return &wert(); }
  const T* operator->() const { return &wert(); }
  T& operator*() & { return wert(); }
  const T& operator*() const& { return wert(); }
  const CoreAudioFehler& fehler() const { return std::get<1>(inhalt_); }

 private:
  std::variant<T, CoreAudioFehler> inhalt_;
};

template <>
class [[nodiscard]] Ergebnis<void> {
 public:
  Ergebnis() = default;
  Ergebnis(CoreAudioFehler fehler) : fehler_(std::move(fehler)) {}
  bool ok() const { return !fehler_.has_value(); }
  explicit operator bool() const { return ok(); }
  const CoreAudioFehler& fehler() const { return *fehler_; }

 private:
  std::optional<CoreAudioFehler> fehler_;
};

// Turns a failed platform call into a CoreAudioFehler; `ort` is only
// evaluated on failure, so building its text costs nothing on success.
template <class OrtFn>
Ergebnis<void> pruefe(std::int32_t status, OrtFn&& ort) {
  if (status == 0) return {};
  return CoreAudioFehler(std::string(ort()), status);
}

}  // namespace zavren
