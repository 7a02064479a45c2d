#pragma once

namespace zavren {
// Runner of `prozesse`: one line on standard output, exit 0; or the
// start-failure path on standard output.
[[noreturn]] void prozesseAusfuehren();
}  // namespace zavren
