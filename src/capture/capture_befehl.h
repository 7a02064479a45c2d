#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zavren {
// Runner of `capture`: never returns.
[[noreturn]] void captureAusfuehren(std::int64_t rate, const std::vector<pid_t>& ignoriertePIDs,
                                    const std::vector<std::string>& ignoriertePraefixe);
}  // namespace zavren
