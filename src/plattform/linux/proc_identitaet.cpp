/*
 * Reads a process's identity from a process table mounted at a given root: procEintrag reads one
 * file under <proc>/<pid>/, and the parent pid, executable path and short name are built from the
 * stat file, the exe link and the comm file. ProcIdentitaet passes its three proc_ methods to
 * these helpers with the default root, answers no running applications, and looks up the
 * responsibility function by name. procIdentitaet hands every caller the same shared instance.
 */
#include "plattform/linux/proc_identitaet.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "coreaudio/datei_lesen.h"

namespace zavren {

namespace {

std::string procDatei(const std::string& proc, pid_t pid, const std::string& eintrag) {
  return proc + "/" + std::to_string(pid) + "/" + eintrag;
}

}  // namespace

std::optional<std::string> procEintrag(pid_t pid, const std::string& eintrag, const std::string& proc) {
  if (pid <= 0) return std::nullopt;  // /proc has no entry for 0; negative pids name groups
  return dateiLesen(procDatei(proc, pid, eintrag));
}

std::optional<pid_t> procElternPID(pid_t pid, const std::string& proc) {
  auto stat = procEintrag(pid, "stat", proc);
  if (!stat) return std::nullopt;
  // "<pid> (<comm>) <state> <ppid> ...": the name may itself contain blanks
  // and parentheses, so the fields start after the last ')'.
  const auto klammer = stat->rfind(')');
  if (klammer == std::string::npos) return std::nullopt;
  const char* p = stat->c_str() + klammer + 1;
  while (*p == ' ') ++p;
  if (*p == '\0') return std::nullopt;
  ++p;  // the state letter
  char* ende = nullptr;
  errno = 0;
  // strtol skips the blank after the state letter, so "42 (a) b) S 7 0" gives 7; a parse that
  // consumes nothing or overflows gives none.
  const long eltern = std::strtol(p, &ende, 10);
  if (ende == p || errno != 0) return std::nullopt;
  return static_cast<pid_t>(eltern);
}

std::optional<std::string> procPfad(pid_t pid, const std::string& proc) {
  if (pid <= 0) return std::nullopt;
  // readlink writes no terminator, so the buffer is cut to exactly the n bytes it returned.
  std::string puffer(4096, '\0');
  const ssize_t n = ::readlink(procDatei(proc, pid, "exe").c_str(), puffer.data(), puffer.size());
  if (n <= 0) return std::nullopt;
  puffer.resize(static_cast<std::size_t>(n));
  return puffer;
}

std::optional<std::string> procName(pid_t pid, const std::string& proc) {
  auto name = procEintrag(pid, "comm", proc);
  if (!name) return std::nullopt;
  while (!name->empty() && (name->back() == '\n' || name->back() == '\0')) name->pop_back();
  if (name->empty()) return std::nullopt;
  return name;
}

std::optional<LaufendeApp> ProcIdentitaet::runningApplicationWithProcessIdentifier(pid_t) { return std::nullopt; }

std::vector<LaufendeApp> ProcIdentitaet::runningApplicationsWithBundleIdentifier(const std::string&) { return {}; }

std::optional<pid_t> ProcIdentitaet::proc_pidinfo_ppid(pid_t pid) { return procElternPID(pid); }

std::optional<std::string> ProcIdentitaet::proc_pidpath(pid_t pid) { return procPfad(pid); }

std::optional<std::string> ProcIdentitaet::proc_name(pid_t pid) { return procName(pid); }

VerantwortlicherProzessFn ProcIdentitaet::responsibility_get_pid_responsible_for_pid() {
  using Fn = pid_t (*)(pid_t);
  static std::once_flag gesucht;
  static Fn funktion = nullptr;
  // call_once runs dlsym at most once, even when threads race, and later calls reuse the stored
  // pointer.
  std::call_once(gesucht, [] {
    funktion = reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, "responsibility_get_pid_responsible_for_pid"));
  });
  if (funktion == nullptr) return {};
  // The lambda captures nothing because funktion is static; an unfound symbol gives an empty
  // function instead.
  return [](pid_t pid) { return funktion(pid); };
}

std::shared_ptr<ProzessIdentitaet> procIdentitaet() {
  // Never destroyed: queue threads may still resolve while the process exits.
  static const auto* instanz = new std::shared_ptr<ProzessIdentitaet>(std::make_shared<ProcIdentitaet>());
  return *instanz;
}

}  // namespace zavren
