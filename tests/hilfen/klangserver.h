// A private sound server for tests that need a real one: PulseAudio, or
// PipeWire with its PulseAudio-compatible server, started in a temporary
// runtime directory of its own with two null sinks and a null source, waited
// for until it answers, and stopped by pid at the end. Nothing here talks to a
// server it did not start: every process it spawns gets this server's
// environment, and the caller's PULSE_*, PIPEWIRE_* and session-bus variables
// are removed from it.
//
// A test that needs one:
//
//   std::string grund;
//   auto server = Klangserver::starten(Klangserver::Art::pipewire, {}, &grund);
//   if (!server) {
//     if (Klangserver::fehlt(Klangserver::Art::pipewire)) GTEST_SKIP() << *Klangserver::fehlt(...);
//     FAIL() << grund;
//   }
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hilfen/prozess.h"

namespace zavren::test {

class Klangserver {
 public:
  enum class Art { pulseaudio, pipewire };

  struct Optionen {
    // PulseAudio only: load module-stream-restore (its database then lives
    // in the private HOME), for tests that check what the server remembers.
    bool streamRestore = false;
    // PulseAudio only: load module-suspend-on-idle (a sink nothing uses is
    // suspended after a second), as a desktop has it.
    bool ruhendeSenken = false;
  };

  // The devices every private server has.
  static constexpr const char* kSenkeA = "zavren_senke_a";  // 48000 Hz, stereo, the default sink
  static constexpr const char* kSenkeB = "zavren_senke_b";  // 44100 Hz, stereo
  static constexpr const char* kMikrofon = "zavren_mikrofon";  // a null source, the default source
  static constexpr double kRateA = 48000;
  static constexpr double kRateB = 44100;

  // Why a server of this kind cannot run on this machine (a missing
  // program), or nullopt when everything it needs is installed.
  static std::optional<std::string> fehlt(Art art);
  // Starts the server and waits until it answers with its devices and its
  // default sink set. nullptr on failure, with the reason (and the servers'
  // own error output) in `grund`.
  static std::unique_ptr<Klangserver> starten(Art art, Optionen optionen, std::string* grund);
  static std::unique_ptr<Klangserver> starten(Art art, std::string* grund) { return starten(art, {}, grund); }

  ~Klangserver();  // beenden()
  Klangserver(const Klangserver&) = delete;
  Klangserver& operator=(const Klangserver&) = delete;

  Art art() const { return art_; }
  static const char* name(Art art);  // "pulseaudio" or "pipewire"
  const std::string& verzeichnis() const { return verzeichnis_; }  // XDG_RUNTIME_DIR
  // A path for a test's own files (tones, recordings) inside the private
  // directory; removed with it.
  std::string datei(const std::string& name) const;

  // The environment a client of this server needs: XDG_RUNTIME_DIR, HOME,
  // XDG_CONFIG_HOME, XDG_STATE_HOME, PULSE_CLIENTCONFIG (autospawn = no),
  // PULSE_SERVER; on PipeWire also PIPEWIRE_RUNTIME_DIR, PIPEWIRE_REMOTE and
  // the private session bus.
  const std::map<std::string, std::string>& umgebung() const { return umgebung_; }
  // Options for tests/hilfen/prozess.h: this environment set, the caller's
  // sound-server variables and ZAVREN_AUDIO_SIMULATION removed, standard
  // input /dev/null.
  ProzessOptionen optionen(std::vector<std::string> argumente = {}) const;

  // Runs pactl against this server (deadline 10 s).
  Lauf pactl(std::vector<std::string> argumente) const;
  std::optional<std::string> standardSenke() const;
  // Sets the default sink and waits until the server reports it (PipeWire's
  // session manager applies it asynchronously). False when it never does.
  bool standardSenkeSetzen(const std::string& senke);

  // Any program (found through PATH) with this server's environment plus
  // `zusatz` (e.g. PULSE_PROP).
  std::unique_ptr<Prozess> starte(const std::string& programm, std::vector<std::string> argumente,
                                  std::map<std::string, std::string> zusatz = {}, Eingabe eingabe = Eingabe::nullgeraet) const;
  // paplay of a WAV file, on the default sink unless one is named, with
  // client properties through PULSE_PROP ("application.id=..." etc.).
  std::unique_ptr<Prozess> paplay(const std::string& wav, const std::vector<std::string>& eigenschaften = {},
                                  const std::string& senke = "") const;
  // PipeWire's native player (a PipeWire client, not a PulseAudio one).
  std::unique_ptr<Prozess> pwPlay(const std::string& wav) const;
  // parecord from a source (the null source unless named) into a file in
  // the private directory.
  std::unique_ptr<Prozess> parecord(const std::string& quelle = kMikrofon) const;
  // parec of a sink's monitor, the reference a capture is judged against:
  // s16le mono at `rate` on its standard output, asking for fragments of
  // `latenzMs` as a user's recorder would.
  std::unique_ptr<Prozess> parecMonitor(const std::string& senke = kSenkeA, int latenzMs = 20,
                                        int rate = 16000) const;

  // Stops the server process(es) and starts them again with the same
  // configuration and directory, then waits as `starten` does (the default
  // sink last set is set again).
  bool neuStarten(std::string* grund = nullptr);
  // Stops the server process(es) for good (the directory stays until
  // `beenden`): a server that went away.
  void anhalten();
  // Stops every process this object started, by pid (SIGTERM, SIGKILL after
  // a deadline), and removes the directory. Idempotent.
  void beenden();

  // Pids of the server processes now running (dbus-daemon included).
  std::vector<pid_t> pids() const;
  // Everything the server processes wrote on standard error so far.
  std::string serverAusgabe() const;

 private:
  Klangserver(Art art, Optionen optionen);
  bool einrichten(std::string* grund);
  bool serverStarten(std::string* grund);
  bool bereit(std::string* grund);
  void serverStoppen();

  Art art_;
  Optionen optionen_;
  std::string verzeichnis_;
  std::map<std::string, std::string> umgebung_;
  std::string standardSenke_ = kSenkeA;
  std::unique_ptr<Prozess> bus_;
  std::vector<std::unique_ptr<Prozess>> server_;  // in start order
  std::string alteAusgabe_;                     // error output of stopped servers
};

// Test names and failure messages name the kind.
inline void PrintTo(Klangserver::Art art, std::ostream* os) { *os << Klangserver::name(art); }

// The program found through PATH, or "" when it is not installed.
std::string programmPfad(const std::string& name);

// True while a process exists and is not a zombie (a reaped-late orphan
// counts as gone).
bool prozessLebt(pid_t pid);

}  // namespace zavren::test
