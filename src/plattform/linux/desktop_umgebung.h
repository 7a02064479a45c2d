// What the user's environment says about where desktop entries live and in
// which language their names are wanted. Read once; the environment is
// passed in so that tests can give their own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zavren::pulse {

// getenv-shaped: the value of a variable, or null when unset.
using Umgebung = std::function<const char*(const char*)>;
Umgebung prozessUmgebung();

// The XDG data directories in priority order: XDG_DATA_HOME (default
// ~/.local/share), then XDG_DATA_DIRS (default /usr/local/share:/usr/share).
// The exports of the user's and the system's Flatpak installation are added
// where the desktop's Flatpak set-up puts them (right after XDG_DATA_HOME)
// when the environment lacks them, as it does for a tool started with a
// trimmed environment. Relative entries are ignored, as the XDG rules ask.
std::vector<std::string> xdgDatenVerzeichnisse(const Umgebung& umgebung);

// The user's message language: LC_ALL, else LC_MESSAGES, else LANG (the
// first one set and not empty); "" when none is.
std::string spracheAusUmgebung(const Umgebung& umgebung);

// The localised keys of a desktop entry to try for a locale, best first:
// "de_AT.UTF-8@euro" gives de_AT@euro, de_AT, de@euro, de. "C" and "POSIX"
// (and "") give none.
std::vector<std::string> sprachSchluessel(std::string_view locale);

}  // namespace zavren::pulse
