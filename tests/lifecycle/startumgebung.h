// Starting the real binary as some hosts do (signals blocked or ignored in
// what it inherits, a standard output that takes no more bytes) through the
// startumgebung tool, and seeing from outside when the process has taken a
// signal over, so that a test sends it neither too early nor blindly late.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "hilfen/prozess.h"

namespace zavren::test {

struct Vorbelastung {
  bool blockiert = false;    // SIGTERM, SIGINT, SIGHUP, SIGUSR1 blocked
  bool ignoriert = false;    // the same signals set to ignore
  bool ausgabeVoll = false;  // every write to standard output blocks
};

inline const std::string kStartumgebung = ZAVREN_WERKZEUG_startumgebung;

// The 5 s limit of the ending plus room for a loaded machine.
inline constexpr std::chrono::seconds kGrenzeDesEndes{13};

// The warning of an ending that outran its limit and was cut short.
inline const std::string kAbbauHaengt =
    R"j({"art":"warnung","code":"abbau_haengt","detail":"Abbau dauerte über 5 s, harter Abbruch"})j";

// Options that start `programm` with `argumente` through the tool.
inline ProzessOptionen ueberStartumgebung(const Vorbelastung& v, const std::string& programm,
                                          const std::vector<std::string>& argumente) {
  ProzessOptionen o;
  if (v.blockiert) o.argumente.push_back("--blockiert");
  if (v.ignoriert) o.argumente.push_back("--ignoriert");
  if (v.ausgabeVoll) o.argumente.push_back("--ausgabe-voll");
  o.argumente.push_back("--");
  o.argumente.push_back(programm);
  o.argumente.insert(o.argumente.end(), argumente.begin(), argumente.end());
  return o;
}

// True while the process catches `nummer` with a handler of its own (the
// SigCgt mask in /proc): from then on the signal no longer has its default
// action nor is it ignored.
inline bool faengt(pid_t pid, int nummer) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string zeile;
  while (std::getline(status, zeile)) {
    if (zeile.rfind("SigCgt:", 0) != 0) continue;
    const auto maske = std::stoull(zeile.substr(7), nullptr, 16);
    return (maske >> (nummer - 1)) & 1u;
  }
  return false;
}

}  // namespace zavren::test
