/*
 * Ends the process at once through _exit, skipping all exit processing.
 */
#include "lifecycle/verlassen.h"

#include <unistd.h>

namespace zavren::Lebenszyklus {

void verlassen(std::int32_t code) { ::_exit(code); }

}  // namespace zavren::Lebenszyklus
