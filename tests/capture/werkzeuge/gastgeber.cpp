// A stand-in for a host whose sounds come from its descendants, as a host
// built on a browser engine plays them from a utility child process. For
// every line "<program> <argument>..." on standard input (words separated by
// blanks) it starts a child, and the child starts the program as its own
// child (the host's grandchild) and waits for it; the child writes the
// grandchild's pid as one line on standard output. The program's standard
// input and output are /dev/null, its standard error is the host's.
//
// Every descendant dies with its parent (PR_SET_PDEATHSIG), so ending the
// host by any signal, SIGKILL included, takes the players along and leaves
// nothing behind. At the end of standard input the host ends its children
// the same way and exits with 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Dies with the process `eltern` (checked after the request: the parent may
// have ended before it).
void mitElternSterben(pid_t eltern) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != eltern) ::_exit(1);
}

[[noreturn]] void enkelStarten(const std::vector<std::string>& worte) {
  const pid_t kind = ::getpid();
  const pid_t enkel = ::fork();
  if (enkel < 0) ::_exit(1);
  if (enkel == 0) {
    mitElternSterben(kind);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0) ::_exit(1);
    std::vector<char*> argv;
    for (const auto& w : worte) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  const std::string zeile = std::to_string(enkel) + "\n";
  (void)!::write(1, zeile.data(), zeile.size());
  int status = 0;
  while (::waitpid(enkel, &status, 0) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

}  // namespace

int main() {
  const pid_t gastgeber = ::getpid();
  std::vector<pid_t> kinder;
  std::string zeile;
  while (std::getline(std::cin, zeile)) {
    std::istringstream ein(zeile);
    std::vector<std::string> worte;
    for (std::string w; ein >> w;) worte.push_back(w);
    if (worte.empty()) continue;
    const pid_t kind = ::fork();
    if (kind < 0) break;
    if (kind == 0) {
      mitElternSterben(gastgeber);
      enkelStarten(worte);
    }
    kinder.push_back(kind);
  }
  // Each child takes its grandchild along.
  for (pid_t kind : kinder) ::kill(kind, SIGKILL);
  for (pid_t kind : kinder)
    while (::waitpid(kind, nullptr, 0) < 0 && errno == EINTR) {
    }
  return 0;
}
