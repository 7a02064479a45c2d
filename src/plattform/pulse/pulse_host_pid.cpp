#include "plattform/pulse/pulse_host_pid.h"

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "plattform/pulse/pulse_kennzeichen.h"

namespace zavren::pulse {

namespace {

// The kernel keeps 15 characters of a program's name.
constexpr std::size_t kNamenLaenge = 15;

std::optional<std::string> kurzname(const std::string& proc, const std::string& pid) {
  std::ifstream datei(proc + "/" + pid + "/comm");
  std::string name;
  if (!datei || !std::getline(datei, name)) return std::nullopt;
  return name;
}

// The program a process runs, by its short name or by the file it was
// started from (paplay is pacat under another name).
bool istProgramm(const std::string& proc, const std::string& pid, const std::string& programm) {
  if (auto kurz = kurzname(proc, pid); kurz && *kurz == programm.substr(0, kNamenLaenge)) return true;
  std::error_code fehler;
  const auto datei = std::filesystem::read_symlink(proc + "/" + pid + "/exe", fehler);
  return !fehler && datei.filename() == programm;
}

// The pids of the process in every namespace it is in, outermost first;
// none for a process that has ended and waits to be reaped (a zombie keeps
// its name and its pids, and may do so for seconds where pid 1 reaps late),
// which is no client of anything any more.
std::vector<pid_t> namensraumPIDs(const std::string& proc, const std::string& pid) {
  std::ifstream datei(proc + "/" + pid + "/status");
  std::string zeile;
  std::vector<pid_t> pids;
  while (std::getline(datei, zeile)) {
    if (zeile.rfind("State:", 0) == 0) {
      const auto zustand = zeile.find_first_not_of(" \t", 6);
      if (zustand != std::string::npos && (zeile[zustand] == 'Z' || zeile[zustand] == 'X')) return {};
      continue;
    }
    if (zeile.rfind("NSpid:", 0) != 0) continue;
    std::istringstream teile(zeile.substr(6));
    std::string teil;
    while (teile >> teil)
      if (auto p = pidAusText(teil.c_str())) pids.push_back(*p);
    break;
  }
  return pids;
}

}  // namespace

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

}  // namespace zavren::pulse
