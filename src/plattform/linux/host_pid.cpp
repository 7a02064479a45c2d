#include "plattform/linux/host_pid.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "coreaudio/datei_lesen.h"

namespace zavren {

namespace {

// The kernel keeps 15 characters of a program's name.
constexpr std::size_t kNamenLaenge = 15;

// The files of /proc are read with plain reads: a file stream would set up
// the C++ locale on its first use, which maps some 600 KiB of library code
// into a process that never needs it otherwise.

// The first line of a file, without its line end.
std::optional<std::string> ersteZeile(const std::string& pfad) {
  auto inhalt = dateiLesen(pfad);
  if (!inhalt || inhalt->empty()) return std::nullopt;
  inhalt->resize(std::min(inhalt->find('\n'), inhalt->size()));
  return inhalt;
}

std::optional<std::string> kurzname(const std::string& proc, const std::string& pid) {
  return ersteZeile(proc + "/" + pid + "/comm");
}

// The last part of the path a symbolic link names.
std::optional<std::string> zielName(const std::string& pfad) {
  char ziel[PATH_MAX];
  const ssize_t n = ::readlink(pfad.c_str(), ziel, sizeof(ziel));
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof(ziel)) return std::nullopt;
  const std::string_view text(ziel, static_cast<std::size_t>(n));
  const auto schraeg = text.rfind('/');
  return std::string(schraeg == std::string_view::npos ? text : text.substr(schraeg + 1));
}

// The program a process runs, by its short name or by the file it was
// started from (paplay is pacat under another name).
bool istProgramm(const std::string& proc, const std::string& pid, const std::string& programm) {
  if (auto kurz = kurzname(proc, pid); kurz && *kurz == programm.substr(0, kNamenLaenge)) return true;
  const auto datei = zielName(proc + "/" + pid + "/exe");
  return datei && *datei == programm;
}

// The pids of the process in every namespace it is in, outermost first;
// none for a process that has ended and waits to be reaped (a zombie keeps
// its name and its pids, and may do so for seconds where pid 1 reaps late),
// which is no client of anything any more.
std::vector<pid_t> namensraumPIDs(const std::string& proc, const std::string& pid) {
  const auto inhalt = dateiLesen(proc + "/" + pid + "/status");
  std::vector<pid_t> pids;
  if (!inhalt) return pids;
  std::string_view rest = *inhalt;
  while (!rest.empty()) {
    const auto ende = std::min(rest.find('\n'), rest.size());
    const std::string_view zeile = rest.substr(0, ende);
    rest.remove_prefix(std::min(ende + 1, rest.size()));
    if (zeile.starts_with("State:")) {
      const auto zustand = zeile.find_first_not_of(" \t", 6);
      if (zustand != std::string_view::npos && (zeile[zustand] == 'Z' || zeile[zustand] == 'X')) return {};
      continue;
    }
    if (!zeile.starts_with("NSpid:")) continue;
    // Whitespace-separated fields, as the kernel writes them (tabs).
    std::size_t anfang = 6;
    while ((anfang = zeile.find_first_not_of(" \t", anfang)) != std::string_view::npos) {
      const auto feldEnde = std::min(zeile.find_first_of(" \t", anfang), zeile.size());
      const std::string teil(zeile.substr(anfang, feldEnde - anfang));
      if (auto p = pidAusText(teil.c_str())) pids.push_back(*p);
      anfang = feldEnde;
    }
    break;
  }
  return pids;
}

}  // namespace

std::optional<pid_t> pidAusText(const char* text) {
  if (text == nullptr) return std::nullopt;
  const char* ende = text + std::strlen(text);
  long wert = 0;
  auto [rest, fehler] = std::from_chars(text, ende, wert);
  if (fehler != std::errc() || rest != ende || text == ende || wert <= 0 || wert > 0x7fffffffL) return std::nullopt;
  return static_cast<pid_t>(wert);
}

pid_t hostPID(pid_t behauptet, const std::optional<std::string>& programm, const std::string& proc) {
  if (!programm || programm->empty()) return behauptet;
  if (istProgramm(proc, std::to_string(behauptet), *programm)) return behauptet;

  DIR* verzeichnis = ::opendir(proc.c_str());
  if (verzeichnis == nullptr) return behauptet;
  std::optional<pid_t> gefunden;
  bool mehrdeutig = false;
  while (dirent* eintrag = ::readdir(verzeichnis)) {
    const auto pid = pidAusText(eintrag->d_name);
    if (!pid) continue;
    if (!istProgramm(proc, eintrag->d_name, *programm)) continue;
    const auto pids = namensraumPIDs(proc, eintrag->d_name);
    if (pids.size() < 2 || pids.back() != behauptet) continue;
    if (gefunden) mehrdeutig = true;
    gefunden = *pid;
  }
  ::closedir(verzeichnis);
  return gefunden && !mehrdeutig ? *gefunden : behauptet;
}

}  // namespace zavren
