// A desktop in a temporary directory: a process table (proc/<pid>/ with
// stat, comm, cgroup, an exe symlink and optionally root/.flatpak-info) and
// XDG data directories with desktop entries, removed again at the end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "plattform/linux/desktop_identitaet.h"

namespace zavren::test {

class DesktopBaum {
 public:
  DesktopBaum() {
    std::string muster = (std::filesystem::temp_directory_path() / "zavren-desktop-XXXXXX").string();
    if (::mkdtemp(muster.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    wurzel_ = muster;
    std::filesystem::create_directories(wurzel_ / "proc");
  }
  ~DesktopBaum() {
    std::error_code ignoriert;
    std::filesystem::remove_all(wurzel_, ignoriert);
  }
  DesktopBaum(const DesktopBaum&) = delete;
  DesktopBaum& operator=(const DesktopBaum&) = delete;

  struct Prozess {
    pid_t pid;
    pid_t eltern;
    std::string name;                         // comm; may hold blanks and parentheses
    std::string cgroup;                       // the whole cgroup file
    std::optional<std::string> flatpakInfo;   // contents of root/.flatpak-info
  };

  void prozess(const Prozess& p) {
    const auto d = wurzel_ / "proc" / std::to_string(p.pid);
    std::filesystem::create_directories(d);
    schreiben(d / "stat", std::to_string(p.pid) + " (" + p.name + ") S " + std::to_string(p.eltern) +
                              " " + std::to_string(p.pid) + " 0 0 -1 4194304 0 0 0 0 0 0 0 0 20 0 1 0\n");
    schreiben(d / "comm", p.name + "\n");
    schreiben(d / "cgroup", p.cgroup);
    std::filesystem::create_symlink("/usr/bin/" + p.name, d / "exe");
    std::filesystem::create_directories(d / "root");
    if (p.flatpakInfo) schreiben(d / "root" / ".flatpak-info", *p.flatpakInfo);
  }

  // A file below data directory `verzeichnis` ("home", "flatpak", "system").
  void datei(const std::string& verzeichnis, const std::string& pfad, const std::string& inhalt) {
    const auto ziel = wurzel_ / "share" / verzeichnis / pfad;
    std::filesystem::create_directories(ziel.parent_path());
    schreiben(ziel, inhalt);
  }
  void eintrag(const std::string& verzeichnis, const std::string& datei, const std::string& gruppeninhalt) {
    this->datei(verzeichnis, "applications/" + datei, "[Desktop Entry]\nType=Application\n" + gruppeninhalt);
  }

  std::vector<std::string> datenVerzeichnisse() const {
    return {(wurzel_ / "share/home").string(), (wurzel_ / "share/flatpak").string(),
            (wurzel_ / "share/system").string()};
  }

  pulse::DesktopWurzel desktopWurzel(std::string sprache = "C") const {
    return {(wurzel_ / "proc").string(), datenVerzeichnisse(), std::move(sprache)};
  }

  const std::filesystem::path& wurzel() const { return wurzel_; }

 private:
  static void schreiben(const std::filesystem::path& pfad, const std::string& inhalt) {
    std::ofstream(pfad, std::ios::binary) << inhalt;
  }

  std::filesystem::path wurzel_;
};

}  // namespace zavren::test
