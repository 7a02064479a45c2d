// Starting a real executable the way the host application does: arguments,
// environment, pipes on standard input, output and error, signals, and the
// exit status, with generous deadlines instead of sleeps.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zavren::test {

using namespace std::chrono_literals;

// Deadline used by tests that wait for something the tool does.
inline constexpr std::chrono::milliseconds kFrist = 20s;

enum class Eingabe { pipe, nullgeraet, datei, geerbt };

struct ProzessOptionen {
  std::vector<std::string> argumente;
  std::map<std::string, std::string> umgebung;  // set or overridden
  std::vector<std::string> ohne;                // removed from the environment
  Eingabe eingabe = Eingabe::pipe;
  std::string eingabeDatei;                     // for Eingabe::datei
  bool stdoutGeschlossen = false;               // start with descriptor 1 closed
};

class Prozess {
 public:
  Prozess(const std::string& pfad, ProzessOptionen optionen);
  ~Prozess();  // kills a process that still runs
  Prozess(const Prozess&) = delete;
  Prozess& operator=(const Prozess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int nummer);
  void eingabeSchreiben(const std::string& bytes);
  void eingabeSchliessen();
  // Closes our end of the child's standard output, as a reader that went away.
  void ausgabeLeserSchliessen();

  // Snapshots of everything read so far.
  std::string ausgabe() const;
  std::string fehlerAusgabe() const;
  std::vector<std::string> ausgabeZeilen() const;
  std::vector<std::string> fehlerZeilen() const;
  size_t ausgabeBytes() const;

  // Waits until the predicate over (stdout, stderr) holds; false on timeout.
  bool warte(const std::function<bool(const std::string& out, const std::string& err)>& bedingung,
             std::chrono::milliseconds frist = kFrist);
  bool warteAufFehlerZeile(const std::string& teil, std::chrono::milliseconds frist = kFrist);

  // Exit code (0..255), or 128 + signal number when killed; nullopt on timeout.
  std::optional<int> warteAufEnde(std::chrono::milliseconds frist = kFrist);

 private:
  void lesen(int fd, std::string* ziel);

  pid_t pid_ = -1;
  int eingabeFd_ = -1;
  int ausgabeFd_ = -1;
  int fehlerFd_ = -1;
  std::optional<int> code_;
  mutable std::mutex mutex_;
  std::condition_variable geaendert_;
  std::string ausgabe_;
  std::string fehler_;
  std::atomic<bool> ausgabeLesen_{true};
  std::thread ausgabeLeser_;
  std::thread fehlerLeser_;
};

struct Lauf {
  int code = -1;
  std::string ausgabe;
  std::string fehler;
};

// Runs to completion (standard input /dev/null unless told otherwise).
Lauf ausfuehren(const std::string& pfad, ProzessOptionen optionen,
                std::chrono::milliseconds frist = kFrist);

// Polls the condition until it holds or the deadline passes.
bool warteBis(const std::function<bool()>& bedingung, std::chrono::milliseconds frist = kFrist);

std::vector<std::string> zeilen(const std::string& text);

// Initialises spawn attributes under which the child starts with default
// signal dispositions and an empty mask, whatever the test runner has set.
// The caller destroys them (posix_spawnattr_destroy).
void signaleZuruecksetzen(posix_spawnattr_t* attr);

// The product binary and files of the source tree.
std::string binaer();
std::string quelle(const std::string& relativ);

}  // namespace zavren::test
