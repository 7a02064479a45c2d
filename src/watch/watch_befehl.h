#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zavren {
// Runner of `watch`: never returns.
[[noreturn]] void watchAusfuehren(std::int64_t intervallMs, const std::vector<pid_t>& ignoriertePIDs,
                                  const std::vector<std::string>& ignoriertePraefixe);
}  // namespace zavren
