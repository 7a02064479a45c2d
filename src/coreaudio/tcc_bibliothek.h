// The seam behind the consent service: a library loaded once by path and two
// functions looked up by name on every call that needs them. The real path
// loads the platform's private framework; a backend may supply its own
// service instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "coreaudio/cf_string.h"

namespace zavren {

// 0 = consent given, 1 = refused, any other value = undecided.
using TCCAccessPreflightFn = std::function<std::int32_t(CFStringRef service, const void* options)>;
// Starts the request and returns; `completion` runs later on a thread of the
// service's choosing, or never.
using TCCAccessRequestFn =
    std::function<void(CFStringRef service, const void* options, std::function<void(bool)> completion)>;

class TCCBibliothek {
 public:
  virtual ~TCCBibliothek() = default;
  // Loads the library at `pfad` (dlopen with RTLD_NOW); false when it cannot.
  virtual bool laden(const std::string& pfad) = 0;
  // dlsym of each function; empty when missing.
  virtual TCCAccessPreflightFn TCCAccessPreflight() = 0;
  virtual TCCAccessRequestFn TCCAccessRequest() = 0;
};

}  // namespace zavren
