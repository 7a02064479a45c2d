// The answer of a backend to one property read, in the three forms the audio
// seam hands values back. Every backend answers through this one piece so
// that sizes, statuses and copied bytes agree to the byte:
// - a list of object ids: natural size 4 bytes an id; a read copies whole
//   ids only, as many as the caller's buffer holds, and reports the bytes
//   copied (a short buffer is no error);
// - a fixed-size value: a buffer smaller than the value fails with
//   kAudioHardwareBadPropertySizeError;
// - a text: a new CFStringRef (null for "no text") that the caller owns and
//   must release; a buffer smaller than a reference fails the same way.
//
// The answer only views its list and its text: both must stay alive until
// `beantworten` returns.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "coreaudio/audio_hal.h"

namespace zavren {

class EigenschaftsAntwort {
 public:
  template <class T>
  void setzeWert(const T& w) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(wert_));
    std::memcpy(wert_, &w, sizeof(T));
    wertGroesse_ = sizeof(T);
    form_ = Form::wert;
  }
  void setzeListe(std::span<const AudioObjectID> ids) {
    liste_ = ids;
    form_ = Form::liste;
  }
  void setzeText(std::optional<std::string_view> text) {
    text_ = text;
    form_ = Form::text;
  }

  // Answers a size query (`nurGroesse`: writes only *groesse) or a data read
  // into the *groesse bytes at `ziel`.
  //
  // `falscheGroesse` injects a wrong-size fault: that size is reported in
  // place of the right one. A list or value then copies only what the wrong
  // size covers (never more than the buffer or the answer holds) and a value
  // no longer fails on a short buffer; a text reference is still copied
  // whole, so the caller can release it.
  OSStatus beantworten(bool nurGroesse, std::uint32_t* groesse, void* ziel,
                       std::optional<std::uint32_t> falscheGroesse = std::nullopt) const;

 private:
  enum class Form { liste, wert, text };

  std::uint32_t natuerlicheGroesse() const;

  Form form_ = Form::wert;
  unsigned char wert_[sizeof(AudioStreamBasicDescription)]{};
  std::uint32_t wertGroesse_ = 0;
  std::span<const AudioObjectID> liste_;
  std::optional<std::string_view> text_;
};

}  // namespace zavren
