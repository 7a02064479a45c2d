// Starts a program the way some hosts do, then becomes it (exec): with the
// end and rebuild signals blocked or set to ignore, both of which a program
// inherits through exec, or with a standard output that takes no more bytes.
//
//   startumgebung [--blockiert] [--ignoriert] [--ausgabe-voll] -- PROGRAMM [ARGUMENT...]
//
//   --blockiert     SIGTERM, SIGINT, SIGHUP and SIGUSR1 are blocked in the mask
//   --ignoriert     the same four signals are set to ignore
//   --ausgabe-voll  standard output becomes a pipe that is already full and
//                   whose read end only the program itself holds: every write
//                   to it blocks for good, as when the reader stopped reading
//
// Exit codes of its own: 64 for a wrong call, 70 when the set-up fails, 127
// when the program cannot be started.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kSignale[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};

[[noreturn]] void scheitern(int code, const std::string& text) {
  const std::string zeile = "startumgebung: " + text + "\n";
  (void)!::write(2, zeile.data(), zeile.size());
  std::_Exit(code);
}

void blockieren() {
  sigset_t maske;
  sigemptyset(&maske);
  for (int s : kSignale) sigaddset(&maske, s);
  if (::sigprocmask(SIG_BLOCK, &maske, nullptr) != 0) scheitern(70, "sigprocmask");
}

void ignorieren() {
  for (int s : kSignale)
    if (std::signal(s, SIG_IGN) == SIG_ERR) scheitern(70, "signal");
}

// Fills a fresh pipe to the brim and makes its write end standard output.
// The read end stays open across exec, so writes block instead of failing.
void ausgabeFuellen() {
  int rohr[2];
  if (::pipe(rohr) != 0) scheitern(70, "pipe");
  const int flags = ::fcntl(rohr[1], F_GETFL);
  ::fcntl(rohr[1], F_SETFL, flags | O_NONBLOCK);
  const std::vector<char> block(4096, 'x');
  for (;;) {
    const ssize_t n = ::write(rohr[1], block.data(), block.size());
    if (n > 0) continue;
    if (n < 0 && errno == EAGAIN) break;
    scheitern(70, "write");
  }
  // Single bytes fill what the page-sized writes left.
  while (::write(rohr[1], block.data(), 1) == 1) {
  }
  ::fcntl(rohr[1], F_SETFL, flags);
  if (::dup2(rohr[1], 1) != 1) scheitern(70, "dup2");
  ::close(rohr[1]);
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") break;
    if (a == "--blockiert") blockieren();
    else if (a == "--ignoriert") ignorieren();
    else if (a == "--ausgabe-voll") ausgabeFuellen();
    else scheitern(64, "unbekanntes Argument " + a);
  }
  if (i + 1 >= argc) scheitern(64, "kein Programm nach --");
  ::execv(argv[i + 1], argv + i + 1);
  scheitern(127, std::string("execv: ") + argv[i + 1]);
}
