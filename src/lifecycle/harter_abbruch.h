// The last resort of the lifecycle when the orderly ending takes too long.
#pragma once

#include <cstdint>

namespace zavren::Lebenszyklus {

// The exit status of a forced ending: the requested code, except that one
// whose status would read as success (0, or a multiple of 256, which the
// system truncates to 0) becomes 1.
int harterAbbruchCode(std::int32_t code);

// Writes the warning "abbau_haengt" to standard error and ends the process at
// once, without exit handlers. The warning is written by a helper thread and
// waited for only briefly: the hung clean-up may itself be stuck in a write
// to a standard error nobody reads, holding the output lock, and the process
// must end all the same.
[[noreturn]] void harterAbbruch(std::int32_t code);

}  // namespace zavren::Lebenszyklus
