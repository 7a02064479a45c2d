/*
 * Turns a stored answer into the reply of one property read. The form decides the natural size: 4
 * bytes per id, one reference, or the stored value's size. A size query only reports that size. A
 * data read checks the buffer per form and copies into it. An injected wrong size replaces the
 * reported size and also caps what lists and values copy.
 */
#include "coreaudio/eigenschafts_antwort.h"

#include <algorithm>

#include "coreaudio/cf_string.h"

namespace zavren {

std::uint32_t EigenschaftsAntwort::natuerlicheGroesse() const {
  switch (form_) {
    case Form::liste:
      return static_cast<std::uint32_t>(liste_.size() * sizeof(AudioObjectID));
    case Form::text:
      return static_cast<std::uint32_t>(sizeof(CFStringRef));
    case Form::wert:
      break;
  }
  return wertGroesse_;
}

OSStatus EigenschaftsAntwort::beantworten(bool nurGroesse, std::uint32_t* groesse, void* ziel,
                                          std::optional<std::uint32_t> falscheGroesse) const {
  const std::uint32_t natuerlich = natuerlicheGroesse();
  if (nurGroesse) {
    *groesse = falscheGroesse.value_or(natuerlich);
    return 0;
  }
  switch (form_) {
    case Form::liste: {
      constexpr std::uint32_t id = sizeof(AudioObjectID);
      // Example without an injected size: three ids give 12 natural bytes. A 10-byte buffer gives
      // 10/4*4 = 8, so two ids are copied and *groesse becomes 8.
      const std::uint32_t bytes = falscheGroesse ? std::min({*falscheGroesse, *groesse, natuerlich})
                                                 : std::min(*groesse / id * id, natuerlich);
      if (bytes > 0) std::memcpy(ziel, liste_.data(), bytes);
      *groesse = falscheGroesse.value_or(bytes);
      return 0;
    }
    case Form::wert: {
      if (*groesse < natuerlich && !falscheGroesse) return kAudioHardwareBadPropertySizeError;
      const std::uint32_t bytes = falscheGroesse ? std::min({*falscheGroesse, natuerlich, *groesse}) : natuerlich;
      std::memcpy(ziel, wert_, bytes);
      *groesse = falscheGroesse.value_or(natuerlich);
      return 0;
    }
    case Form::text: {
      if (*groesse < sizeof(CFStringRef)) return kAudioHardwareBadPropertySizeError;
      // Every data read creates a new reference, so each call leaves the caller one more release
      // to make.
      CFStringRef referenz = text_ ? CFStringCreateWithBytes(*text_) : nullptr;
      std::memcpy(ziel, &referenz, sizeof(referenz));
      *groesse = falscheGroesse.value_or(natuerlich);
      return 0;
    }
  }
  return 0;
}

}  // namespace zavren
