// The one way out of a process whose threads may still be working.
#pragma once

#include <cstdint>

namespace zavren::Lebenszyklus {

// Ends the process with `code` at once (`_exit`): no exit handlers, no
// static destructors. Queue, deadline and backend threads may still run at
// this point, and nothing they use may be destroyed under them. Nothing is
// lost: every line of the tool goes out with write(2) before this is
// called, and nothing waits in a stdio buffer.
[[noreturn]] void verlassen(std::int32_t code);

}  // namespace zavren::Lebenszyklus
