#pragma once

namespace zavren {
// Runner of `berechtigung [--anfragen]`: one line on standard output, exit 0.
[[noreturn]] void berechtigungAusfuehren(bool anfragen);
}  // namespace zavren
