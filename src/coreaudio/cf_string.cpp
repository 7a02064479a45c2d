/*
 * Implements the reference-counted text handle. Creating one copies the bytes and sets the count
 * to 1. Each retain adds one, and the release that takes the count from one to zero deletes the
 * object.
 */
#include "coreaudio/cf_string.h"

#include <atomic>

struct __CFString {
  std::atomic<long> zaehler{1};
  std::string text;
};

namespace zavren {

CFStringRef CFStringCreateWithBytes(std::string_view utf8) {
  auto* s = new __CFString;
  s->text.assign(utf8);
  return s;
}

CFStringRef CFRetain(CFStringRef s) {
  if (s) const_cast<__CFString*>(s)->zaehler.fetch_add(1, std::memory_order_relaxed);
  return s;
}

void CFRelease(CFStringRef s) {
  if (s && const_cast<__CFString*>(s)->zaehler.fetch_sub(1, std::memory_order_acq_rel) == 1) delete s;
}

std::string CFStringText(CFStringRef s) { return s ? s->text : std::string(); }

}  // namespace zavren
