// A sandboxed client's claimed pid, found in a fixture process table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "plattform/linux/host_pid.h"

namespace zavren {
namespace {

namespace fs = std::filesystem;

// Builds a fake process table under a temporary directory named after the test's pid, with a comm
// and a status file for each process. remove_all first clears anything left by an earlier run.
class HostPIDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proc = fs::temp_directory_path() / ("host-pid-" + std::to_string(::getpid()));
    fs::remove_all(proc);
    prozess(1, "systemd", "1");
    prozess(300, "paplay", "300");
    // NSpid lists the host pid first, then the pid inside each nested namespace, so 4102 is 2
    // inside its sandbox.
    prozess(4100, "bwrap", "4100\t1");
    prozess(4102, "spieler", "4102\t2");
    prozess(5200, "spieler", "5200\t7");
    prozess(5300, "doppelt", "5300\t3");
    prozess(5400, "doppelt", "5400\t3");
    prozess(5500, "ein-sehr-langer-programmname", "5500\t4");
    prozess(5600, "paplay", "5600");
    // This process is named paplay in comm, but its exe link points at pacat, so a claim naming
    // pacat still matches it.
    fs::create_symlink("/usr/bin/pacat", proc / "5600" / "exe");
    // A zombie with the same program and inner pid as 5800.
    prozess(5700, "rest", "5700\t5", "Z (zombie)");
    prozess(5800, "rest", "5800\t5");
  }
  void TearDown() override { fs::remove_all(proc); }
  void prozess(pid_t pid, const std::string& name, const std::string& nspid,
               const std::string& zustand = "S (sleeping)") {
    const fs::path d = proc / std::to_string(pid);
    fs::create_directories(d);
    // Names are cut to 15 characters, as the kernel does for comm.
    std::ofstream(d / "comm") << name.substr(0, 15) << "\n";
    std::ofstream(d / "status") << "Name:\t" << name.substr(0, 15) << "\nState:\t" << zustand << "\nPid:\t" << pid
                                << "\nNSpid:\t" << nspid << "\nPPid:\t1\n";
  }
  fs::path proc;
};

TEST_F(HostPIDTest, BehauptetePidWirdZurHostPid) {
  struct Fall {
    pid_t behauptet;
    std::optional<std::string> programm;
    pid_t erwartet;
    const char* was;
  };
  // For example, claim 2 for spieler: only 4102 has 2 as its last NSpid and spieler as its comm,
  // so the result is 4102. Claim 3 for doppelt has two such processes, so 3 comes back unchanged.
  const std::vector<Fall> faelle = {
      {300, "paplay", 300, "a host pid that names its program stands"},
      {2, "spieler", 4102, "pid 2 inside a sandbox is 4102 on the host"},
      {7, "spieler", 5200, "the innermost pid decides"},
      {3, "doppelt", 3, "two candidates: the claim stands"},
      {9, "spieler", 9, "no candidate: the claim stands"},
      {2, std::nullopt, 2, "no program named: nothing to compare"},
      {4, "ein-sehr-langer-programmname", 5500, "a long name compares by the kernel's 15 characters"},
      {1, "spieler", 1, "pid 1 is systemd here, and no spieler is 1 inside"},
      {5600, "pacat", 5600, "a program started under another name is known by its file"},
      {5, "rest", 5800, "an ended sandbox of the same program, not yet reaped, is no second candidate"},
  };
  for (const auto& f : faelle) EXPECT_EQ(hostPID(f.behauptet, f.programm, proc.string()), f.erwartet) << f.was;
}

// Only plain positive decimal digits that fit a pid are parsed. Signs, spaces, trailing letters,
// zero, an overflowing number and nullptr all give nullopt.
TEST(HostPID, PidTexte) {
  EXPECT_EQ(pidAusText("4711"), 4711);
  for (const char* falsch : {"", "0", "-5", "12a", " 12", "99999999999", "abc"})
    EXPECT_EQ(pidAusText(falsch), std::nullopt) << falsch;
  EXPECT_EQ(pidAusText(nullptr), std::nullopt);
}

}  // namespace
}  // namespace zavren
