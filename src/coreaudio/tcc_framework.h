// The platform's consent framework, reached the real way: dlopen of its path
// with RTLD_NOW, dlsym of the two functions on every call. Where the
// framework does not exist (every Linux machine), loading fails and every
// consent answer is "unbekannt".
#pragma once

#include <memory>

#include "coreaudio/tcc_bibliothek.h"

namespace zavren {

inline constexpr const char* kTCCFrameworkPfad = "/System/Library/PrivateFrameworks/TCC.framework/Versions/A/TCC";

std::shared_ptr<TCCBibliothek> tccFramework();

}  // namespace zavren
