/*
 * Runs an executable as a child process through posix_spawn and gathers what it writes, for tests
 * that drive the real tool. The constructor wires standard input, output and error to pipes,
 * /dev/null or a file, resets signal handling, and builds argv and the environment. Two threads
 * then copy stdout and stderr into strings under one mutex and wake waiters through a condition
 * variable. warteAufEnde reaps the child and joins both readers, so output read afterwards is
 * complete. The destructor kills a child that has not been reaped and then releases the
 * descriptors.
 */
#include "hilfen/prozess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace zavren::test {

namespace {

// posix_spawn returns its error number instead of setting errno, so the number is passed to
// strerror directly.
void pruefe(int rc, const char* was) {
  if (rc != 0) throw std::runtime_error(std::string(was) + ": " + std::strerror(rc));
}

// The environment goes through a sorted map: a name repeated in environ keeps its last value, and
// entries without '=' are dropped.
std::vector<std::string> umgebungBauen(const ProzessOptionen& o) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    auto gleich = s.find('=');
    if (gleich != std::string::npos) env[s.substr(0, gleich)] = s.substr(gleich + 1);
  }
  // Removal runs before the overrides, so a name listed both in ohne and in umgebung ends up set.
  for (const auto& n : o.ohne) env.erase(n);
  for (const auto& [k, v] : o.umgebung) env[k] = v;
  std::vector<std::string> aus;
  for (const auto& [k, v] : env) aus.push_back(k + "=" + v);
  return aus;
}

}  // namespace

void signaleZuruecksetzen(posix_spawnattr_t* attr) {
  posix_spawnattr_init(attr);
  sigset_t leer, alle;
  sigemptyset(&leer);
  sigfillset(&alle);
  posix_spawnattr_setsigmask(attr, &leer);
  posix_spawnattr_setsigdefault(attr, &alle);
  // Without these flags the mask and default set stored above would not be applied.
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

Prozess::Prozess(const std::string& pfad, ProzessOptionen o) {
  // ein starts at -1 so that without a stdin pipe eingabeFd_ becomes -1 and the write and close
  // methods do nothing.
  int ein[2] = {-1, -1}, aus[2], err[2];
  if (o.eingabe == Eingabe::pipe && ::pipe2(ein, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // The stdout pipe is created even when descriptor 1 is to be closed; its write end is closed
  // below, so that reader sees end of file at once.
  if (::pipe2(aus, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  switch (o.eingabe) {
    // All pipe ends are O_CLOEXEC, and the copy dup2 makes on 0, 1 or 2 does not keep that flag,
    // so the child keeps only its standard descriptors.
    case Eingabe::pipe: posix_spawn_file_actions_adddup2(&fa, ein[0], 0); break;
    case Eingabe::nullgeraet: posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0); break;
    case Eingabe::datei: posix_spawn_file_actions_addopen(&fa, 0, o.eingabeDatei.c_str(), O_RDONLY, 0); break;
    case Eingabe::geerbt: break;
  }
  if (o.stdoutGeschlossen) posix_spawn_file_actions_addclose(&fa, 1);
  else posix_spawn_file_actions_adddup2(&fa, aus[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);

  posix_spawnattr_t attr;
  signaleZuruecksetzen(&attr);

  // argv[0] is the path itself; args and env must outlive the posix_spawn call, since argv and
  // envp point into their strings.
  std::vector<std::string> args{pfad};
  args.insert(args.end(), o.argumente.begin(), o.argumente.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env = umgebungBauen(o);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = posix_spawn(&pid_, pfad.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent drops its copies of the child's ends: the readers can only see end of file once
  // every write end is closed.
  if (ein[0] >= 0) ::close(ein[0]);
  ::close(aus[1]);
  ::close(err[1]);
  pruefe(rc, "posix_spawn");
  eingabeFd_ = ein[1];
  ausgabeFd_ = aus[0];
  fehlerFd_ = err[0];
  ausgabeLeser_ = std::thread([this] { lesen(ausgabeFd_, &ausgabe_); });
  fehlerLeser_ = std::thread([this] { lesen(fehlerFd_, &fehler_); });
}

Prozess::~Prozess() {
  // A child already reaped has code_ set; any other is killed and reaped here, so the readers can
  // reach end of file.
  if (!code_) {
    ::kill(pid_, SIGKILL);
    warteAufEnde(std::chrono::milliseconds(10000));
  }
  if (eingabeFd_ >= 0) ::close(eingabeFd_);
  if (ausgabeLeser_.joinable()) ausgabeLeser_.join();
  if (fehlerLeser_.joinable()) fehlerLeser_.join();
  if (fehlerFd_ >= 0) ::close(fehlerFd_);
  std::lock_guard l(mutex_);
  if (ausgabeFd_ >= 0) ::close(ausgabeFd_);
}

// Reads with a 20 ms poll timeout, so a cleared ausgabeLesen_ stops the stdout reader within one
// timeout even when nothing arrives; it ends on end of file or a read error.
void Prozess::lesen(int fd, std::string* ziel) {
  char puffer[65536];
  for (;;) {
    if (ziel == &ausgabe_ && !ausgabeLesen_.load()) return;
    pollfd pfd{fd, POLLIN, 0};
    int bereit = ::poll(&pfd, 1, 20);
    if (bereit == 0 || (bereit < 0 && errno == EINTR)) continue;
    ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard l(mutex_);
    ziel->append(puffer, static_cast<size_t>(n));
    // Each appended chunk wakes every warte call so its predicate is checked again.
    geaendert_.notify_all();
  }
}

void Prozess::signal(int nummer) { ::kill(pid_, nummer); }

void Prozess::eingabeSchreiben(const std::string& bytes) {
  // One blocking write: more bytes than the pipe holds wait until the child reads them.
  if (eingabeFd_ >= 0) (void)!::write(eingabeFd_, bytes.data(), bytes.size());
}

void Prozess::eingabeSchliessen() {
  if (eingabeFd_ >= 0) ::close(eingabeFd_);
  // The -1 keeps the destructor from closing the descriptor a second time.
  eingabeFd_ = -1;
}

void Prozess::ausgabeLeserSchliessen() {
  // Stop the reader, then close the pipe's only read end: the child's next
  // write to standard output fails with EPIPE.
  ausgabeLesen_ = false;
  // The join returns within one poll timeout, so the descriptor is not closed while lesen still
  // uses it.
  if (ausgabeLeser_.joinable()) ausgabeLeser_.join();
  std::lock_guard l(mutex_);
  if (ausgabeFd_ >= 0) ::close(ausgabeFd_);
  ausgabeFd_ = -1;
}

std::string Prozess::ausgabe() const {
  std::lock_guard l(mutex_);
  return ausgabe_;
}
std::string Prozess::fehlerAusgabe() const {
  std::lock_guard l(mutex_);
  return fehler_;
}
size_t Prozess::ausgabeBytes() const {
  std::lock_guard l(mutex_);
  return ausgabe_.size();
}
std::vector<std::string> Prozess::ausgabeZeilen() const { return zeilen(ausgabe()); }
std::vector<std::string> Prozess::fehlerZeilen() const { return zeilen(fehlerAusgabe()); }

bool Prozess::warte(const std::function<bool(const std::string&, const std::string&)>& bedingung,
                    std::chrono::milliseconds frist) {
  std::unique_lock l(mutex_);
  // The predicate runs under the mutex, once at the start and after each append, on the full text
  // read so far.
  return geaendert_.wait_for(l, frist, [&] { return bedingung(ausgabe_, fehler_); });
}

bool Prozess::warteAufFehlerZeile(const std::string& teil, std::chrono::milliseconds frist) {
  return warte([&](const std::string&, const std::string& err) {
    return err.find(teil) != std::string::npos;
  }, frist);
}

std::optional<int> Prozess::warteAufEnde(std::chrono::milliseconds frist) {
  // The status of a reaped child is cached, because waitpid cannot report it twice.
  if (code_) return code_;
  auto ende = std::chrono::steady_clock::now() + frist;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child killed by SIGKILL (9) gives 128 + 9 = 137.
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Let the readers collect what the child wrote before it ended.
      if (ausgabeLeser_.joinable()) ausgabeLeser_.join();
      if (fehlerLeser_.joinable()) fehlerLeser_.join();
      return code_;
    }
    if (std::chrono::steady_clock::now() >= ende) return std::nullopt;
    // waitpid with WNOHANG is polled every 5 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Lauf ausfuehren(const std::string& pfad, ProzessOptionen optionen, std::chrono::milliseconds frist) {
  // With a pipe whose write end stays open until p is destroyed, a child reading standard input
  // would wait; /dev/null gives it end of file.
  if (optionen.eingabe == Eingabe::pipe) optionen.eingabe = Eingabe::nullgeraet;
  Prozess p(pfad, std::move(optionen));
  Lauf l;
  auto code = p.warteAufEnde(frist);
  // On timeout the code is -1 and the destructor of p kills the child.
  l.code = code ? *code : -1;
  l.ausgabe = p.ausgabe();
  l.fehler = p.fehlerAusgabe();
  return l;
}

bool warteBis(const std::function<bool()>& bedingung, std::chrono::milliseconds frist) {
  auto ende = std::chrono::steady_clock::now() + frist;
  while (!bedingung()) {
    if (std::chrono::steady_clock::now() >= ende) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A trailing piece without '\n' is left out: "a\n\nb" gives {"a", ""}.
std::vector<std::string> zeilen(const std::string& text) {
  std::vector<std::string> aus;
  size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) break;  // only whole lines
    aus.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return aus;
}

std::string binaer() { return ZAVREN_AUDIO_PFAD; }
std::string quelle(const std::string& relativ) { return std::string(ZAVREN_QUELLVERZEICHNIS) + "/" + relativ; }

}  // namespace zavren::test
