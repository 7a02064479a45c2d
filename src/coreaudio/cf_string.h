// Text references as the platform audio layer hands them out: reference
// counted, immutable, and owned by the caller that receives one (it must
// call CFRelease). A null reference means "no text".
#pragma once

#include <string>
#include <string_view>

struct __CFString;
typedef const struct __CFString* CFStringRef;

namespace zavren {

// A new reference (count 1) holding a copy of the UTF-8 bytes.
CFStringRef CFStringCreateWithBytes(std::string_view utf8);
CFStringRef CFRetain(CFStringRef s);
void CFRelease(CFStringRef s);  // null is allowed and ignored
// The text of a non-null reference.
std::string CFStringText(CFStringRef s);

}  // namespace zavren
