// The usage text and the way a rejected command line ends the process.
#pragma once

#include <string>

namespace zavren {

// Tool name, version and the fixed help text; built once on first use.
// No newline after the last line: the printer adds one.
const std::string& benutzung();

// A "fehler" event with code "argumente" on standard error, then the usage
// text, then exit code 64. Standard output stays untouched.
[[noreturn]] void abbrechenMitArgumentFehler(const std::string& meldung);

}  // namespace zavren
