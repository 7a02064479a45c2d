/*
 * Runs a private PulseAudio or PipeWire server for tests. starten checks the programs with fehlt,
 * then einrichten makes a temporary directory holding a private HOME, the config files and the
 * client environment umgebung_, serverStarten spawns the server processes (for PipeWire a session
 * bus first, then pipewire, wireplumber and pipewire-pulse), and bereit polls pactl until the
 * devices and the default sink show. Every spawned process takes its options from optionen, which
 * lays umgebung_ over the caller's environment with the caller's sound-server variables removed.
 * server_ keeps start order so serverStoppen can stop clients before their server; beenden, also
 * run by the destructor, stops everything and deletes the directory.
 */
#include "hilfen/klangserver.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zavren::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long a server may take to answer with its devices. Measured starts
// take 0.1 s (PulseAudio) and 0.3-0.45 s (PipeWire); a loaded machine that
// builds and tests in parallel can be far slower.
constexpr auto kStartFrist = 20s;
// How long a server gets to end on SIGTERM before SIGKILL.
constexpr auto kStoppFrist = 3s;

// The stream's state after flush is the result, so a path that cannot be opened or a failed write
// both give false.
bool schreiben(const std::string& pfad, const std::string& text) {
  std::ofstream f(pfad, std::ios::trunc);
  f << text;
  return static_cast<bool>(f.flush());
}

// rfind with position 0 can only match at the start, so this is a prefix test that never scans the
// rest of s.
bool beginntMit(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// Variables of the caller that would lead a child to another server.
std::vector<std::string> fremdeVariablen() {
  // The fixed names are always removed; the loop adds every variable with one of the sound-server
  // prefixes, and entries without '=' are skipped.
  std::vector<std::string> aus{"DBUS_SESSION_BUS_ADDRESS", "ZAVREN_AUDIO_SIMULATION", "XDG_RUNTIME_DIR",
                               "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "HOME"};
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    const auto gleich = s.find('=');
    if (gleich == std::string::npos) continue;
    std::string name = s.substr(0, gleich);
    if (beginntMit(name, "PULSE_") || beginntMit(name, "PIPEWIRE_") || beginntMit(name, "WIREPLUMBER_") ||
        beginntMit(name, "SPA_"))
      aus.push_back(name);
  }
  return aus;
}

// The socket path matches the PULSE_SERVER that einrichten sets, and the two sinks get different
// rates (48000 and 44100) so tests can tell them apart; the optional modules follow the Optionen
// flags, and the defaults are set last, after the devices exist.
std::string paDatei(const std::string& dir, const Klangserver::Optionen& optionen) {
  std::ostringstream s;
  s << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << dir << "/pulse/native\n"
    << "load-module module-null-sink sink_name=" << Klangserver::kSenkeA
    << " rate=48000 channels=2 sink_properties=device.description=Zavren-A\n"
    << "load-module module-null-sink sink_name=" << Klangserver::kSenkeB
    << " rate=44100 channels=2 sink_properties=device.description=Zavren-B\n"
    << "load-module module-null-source source_name=" << Klangserver::kMikrofon
    << " rate=48000 channels=1 description=Zavren-Mikrofon\n";
  if (optionen.streamRestore) s << "load-module module-stream-restore restore_device=true\n";
  if (optionen.ruhendeSenken) s << "load-module module-suspend-on-idle timeout=1\n";
  s << "set-default-sink " << Klangserver::kSenkeA << "\n"
    << "set-default-source " << Klangserver::kMikrofon << "\n";
  return s.str();
}

// PipeWire's devices come from its configuration: sinks loaded later through
// pipewire-pulse belong to it and vanish when it restarts.
std::string pwGeraete() {
  // Both sinks share this template; the microphone is written out separately below because it
  // differs: media class Audio/Source/Virtual, a MONO position and no monitor.channel-volumes.
  auto senke = [](const char* name, int rate, const char* beschreibung) {
    std::ostringstream s;
    s << "  { factory = adapter\n    args = {\n      factory.name = support.null-audio-sink\n"
      << "      node.name = \"" << name << "\"\n      node.description = \"" << beschreibung << "\"\n"
      << "      media.class = Audio/Sink\n      audio.position = [ FL FR ]\n      audio.rate = " << rate << "\n"
      << "      object.linger = true\n      monitor.channel-volumes = true\n    }\n  }\n";
    return s.str();
  };
  std::ostringstream s;
  s << "context.objects = [\n"
    << senke(Klangserver::kSenkeA, 48000, "Zavren-A") << senke(Klangserver::kSenkeB, 44100, "Zavren-B")
    << "  { factory = adapter\n    args = {\n      factory.name = support.null-audio-sink\n"
    << "      node.name = \"" << Klangserver::kMikrofon << "\"\n      node.description = \"Zavren-Mikrofon\"\n"
    << "      media.class = Audio/Source/Virtual\n      audio.position = [ MONO ]\n      audio.rate = 48000\n"
    << "      object.linger = true\n    }\n  }\n"
    << "]\n";
  return s.str();
}

// The session manager must not pick up devices of the machine (no sound
// card, no Bluetooth, no cameras): the private server has only its own.
constexpr const char* kWireplumberLua =
    "alsa_monitor.enabled = false\n"
    "v4l2_monitor.enabled = false\n"
    "libcamera_monitor.enabled = false\n";
constexpr const char* kWireplumberBluetooth = "bluez_monitor.enabled = false\n";

}  // namespace

// A name containing '/' is used as given if executable; otherwise PATH entries are tried in order,
// empty entries skipped, with a default list when PATH is unset, then /usr/sbin, /sbin and
// /usr/bin as a fallback. "" means nothing executable was found.
std::string programmPfad(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string liste = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::istringstream s(liste);
  std::string teil;
  while (std::getline(s, teil, ':')) {
    if (teil.empty()) continue;
    std::string kandidat = teil + "/" + name;
    if (::access(kandidat.c_str(), X_OK) == 0) return kandidat;
  }
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin"}) {
    std::string kandidat = std::string(dir) + "/" + name;
    if (::access(kandidat.c_str(), X_OK) == 0) return kandidat;
  }
  return "";
}

// Non-positive pids never count as alive, and a missing or unreadable /proc entry means the
// process is gone.
bool prozessLebt(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string inhalt;
  if (!std::getline(f, inhalt)) return false;
  // "pid (comm) S ...": the state follows the last ')', since comm may hold one.
  const auto klammer = inhalt.rfind(')');
  // Example: for "123 (a) b) S 1" the last ')' is the one after b, and two places later stands
  // 'S'; the size check rejects a line cut off right after the ')'.
  if (klammer == std::string::npos || klammer + 2 >= inhalt.size()) return false;
  const char zustand = inhalt[klammer + 2];
  // Z (zombie) and X (dead) count as ended; every other state is alive.
  return zustand != 'Z' && zustand != 'X';
}

const char* Klangserver::name(Art art) { return art == Art::pulseaudio ? "pulseaudio" : "pipewire"; }

// Every missing program is collected, comma-separated, so one message names them all; pactl,
// paplay and parecord are needed for both kinds.
std::optional<std::string> Klangserver::fehlt(Art art) {
  std::vector<std::string> noetig{"pactl", "paplay", "parecord"};
  if (art == Art::pulseaudio) {
    noetig.push_back("pulseaudio");
  } else {
    for (const char* p : {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pw-play"}) noetig.push_back(p);
  }
  std::string fehlend;
  for (const auto& p : noetig)
    if (programmPfad(p).empty()) fehlend += (fehlend.empty() ? "" : ", ") + p;
  if (fehlend.empty()) return std::nullopt;
  return std::string("kein privater ") + name(art) + "-Server möglich, es fehlt: " + fehlend;
}

Klangserver::Klangserver(Art art, Optionen optionen) : art_(art), optionen_(optionen) {}

// A null grund is redirected to a local string so the later writes through it never dereference
// null.
std::unique_ptr<Klangserver> Klangserver::starten(Art art, Optionen optionen, std::string* grund) {
  std::string ersatz;
  if (grund == nullptr) grund = &ersatz;
  if (auto f = fehlt(art)) {
    *grund = *f;
    return nullptr;
  }
  // Built with new because the constructor is private; the three steps short-circuit, so a failed
  // einrichten never starts a process.
  std::unique_ptr<Klangserver> s(new Klangserver(art, optionen));
  if (!s->einrichten(grund) || !s->serverStarten(grund) || !s->bereit(grund)) {
    *grund += "\n--- Ausgabe der Server ---\n" + s->serverAusgabe();
    return nullptr;  // the destructor stops what was started
  }
  return s;
}

bool Klangserver::einrichten(std::string* grund) {
  // mkdtemp replaces the X's in place inside the string's own buffer and creates the directory,
  // which becomes this server's XDG_RUNTIME_DIR.
  std::string vorlage = (fs::temp_directory_path() / "zavren-klang-XXXXXX").string();
  if (::mkdtemp(vorlage.data()) == nullptr) {
    *grund = "mkdtemp: " + std::string(std::strerror(errno));
    return false;
  }
  verzeichnis_ = vorlage;
  ::chmod(verzeichnis_.c_str(), 0700);
  const std::string heim = verzeichnis_ + "/heim";
  const std::string konfig = heim + "/.config";
  const std::string zustand = heim + "/.local/state";
  std::error_code fehler;
  for (const auto& d : {heim, konfig + "/pulse", konfig + "/pipewire/pipewire.conf.d",
                        konfig + "/wireplumber/main.lua.d", konfig + "/wireplumber/bluetooth.lua.d", zustand,
                        verzeichnis_ + "/dateien"})
    fs::create_directories(d, fehler);
  if (fehler) {
    *grund = "Verzeichnisse: " + fehler.message();
    return false;
  }
  const std::string clientConf = verzeichnis_ + "/client.conf";
  // autospawn = no keeps a client from starting a server of its own when the private one is down;
  // each later write is chained with && so the first failure skips the rest.
  bool ok = schreiben(clientConf, "autospawn = no\n");
  if (art_ == Art::pulseaudio) {
    ok = ok && schreiben(verzeichnis_ + "/server.pa", paDatei(verzeichnis_, optionen_));
    // PulseAudio switches an idle sink to the rate of a stream that comes to
    // it (a 48 kHz player moved to the 44.1 kHz sink turns it into a 48 kHz
    // sink); with one rate for both of its choices it keeps each sink's own.
    ok = ok && schreiben(konfig + "/pulse/daemon.conf", "default-sample-rate = 44100\nalternate-sample-rate = 44100\n");
  } else {
    ok = ok && schreiben(konfig + "/pipewire/pipewire.conf.d/50-zavren-geraete.conf", pwGeraete());
    ok = ok && schreiben(konfig + "/wireplumber/main.lua.d/99-zavren.lua", kWireplumberLua);
    ok = ok && schreiben(konfig + "/wireplumber/bluetooth.lua.d/99-zavren.lua", kWireplumberBluetooth);
  }
  if (!ok) {
    *grund = "Konfiguration nicht schreibbar in " + verzeichnis_;
    return false;
  }

  // PULSE_SERVER points at pulse/native inside the private directory, the socket paDatei
  // configures for PulseAudio.
  umgebung_ = {{"XDG_RUNTIME_DIR", verzeichnis_},
               {"HOME", heim},
               {"XDG_CONFIG_HOME", konfig},
               {"XDG_STATE_HOME", zustand},
               {"PULSE_CLIENTCONFIG", clientConf},
               {"PULSE_SERVER", "unix:" + verzeichnis_ + "/pulse/native"}};
  if (art_ == Art::pipewire) {
    umgebung_["PIPEWIRE_RUNTIME_DIR"] = verzeichnis_;
    // PIPEWIRE_REMOTE names the pipewire-0 socket that serverStarten waits for in the same
    // directory.
    umgebung_["PIPEWIRE_REMOTE"] = "pipewire-0";
    umgebung_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + verzeichnis_ + "/bus";
  }
  return true;
}

ProzessOptionen Klangserver::optionen(std::vector<std::string> argumente) const {
  ProzessOptionen o;
  o.argumente = std::move(argumente);
  // Read now: the caller's environment may have changed since the start.
  o.ohne = fremdeVariablen();
  // A copy of umgebung_, so callers may add or erase entries without touching the member.
  o.umgebung = umgebung_;
  o.eingabe = Eingabe::nullgeraet;
  return o;
}

bool Klangserver::serverStarten(std::string* grund) {
  // Each server gets the client environment minus the two client-only variables; the Prozess is
  // appended to server_, which fixes the stop order.
  auto starteServer = [&](const std::string& programm, std::vector<std::string> argumente) {
    auto o = optionen(std::move(argumente));
    // The servers must not read the variables meant for clients.
    o.umgebung.erase("PULSE_SERVER");
    o.umgebung.erase("PIPEWIRE_REMOTE");
    server_.push_back(std::make_unique<Prozess>(programmPfad(programm), std::move(o)));
  };
  try {
    if (art_ == Art::pulseaudio) {
      // -n skips the default script so only server.pa loads, --daemonize=no keeps the server a
      // direct child that can be stopped by pid, and --exit-idle-time=-1 keeps it running with no
      // clients.
      starteServer("pulseaudio", {"-n", "-F", verzeichnis_ + "/server.pa", "--daemonize=no", "--exit-idle-time=-1",
                                  "--realtime=no", "--high-priority=no", "--use-pid-file=no",
                                  "--log-target=stderr", "--log-level=warning"});
      return true;
    }
    // The bus is started only once per object, so neuStarten reuses it.
    if (!bus_) {
      // WirePlumber ends at once without a session bus; the bus outlives
      // restarts of the servers, as a desktop session's bus does.
      auto o = optionen({"--session", "--address=unix:path=" + verzeichnis_ + "/bus", "--nofork", "--nopidfile"});
      bus_ = std::make_unique<Prozess>(programmPfad("dbus-daemon"), std::move(o));
      // Waiting for the socket file rather than a fixed sleep; after kStartFrist (20 s) without it
      // the start fails.
      if (!warteBis([&] { return fs::exists(verzeichnis_ + "/bus"); }, kStartFrist)) {
        *grund = "dbus-daemon legt keinen Socket an";
        return false;
      }
    }
    starteServer("pipewire", {});
    // pipewire's socket must exist before wireplumber and pipewire-pulse connect to it; those two
    // are not awaited here, bereit polls for them.
    if (!warteBis([&] { return fs::exists(verzeichnis_ + "/pipewire-0"); }, kStartFrist)) {
      *grund = "pipewire legt keinen Socket an";
      return false;
    }
    starteServer("wireplumber", {});
    starteServer("pipewire-pulse", {});
    return true;
  } catch (const std::exception& e) {
    *grund = std::string("Start fehlgeschlagen: ") + e.what();
    return false;
  }
}

bool Klangserver::bereit(std::string* grund) {
  // One deadline shared by all waits below, so bereit as a whole stays within kStartFrist: if the
  // first wait takes 15 s, the next gets the remaining 5 s.
  const auto ende = std::chrono::steady_clock::now() + kStartFrist;
  auto verbleibend = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
  };
  // warteAufEnde(0ms) returning true means a process has already ended; any ended server makes the
  // check fail, since pactl info may still answer from pipewire-pulse after wireplumber died.
  auto serverLeben = [&] {
    for (auto& s : server_)
      if (s->warteAufEnde(0ms)) return false;
    return true;
  };
  // Answers at all.
  if (!warteBis([&] { return serverLeben() && pactl({"info"}).code == 0; }, verbleibend())) {
    *grund = std::string(name(art_)) + " antwortet nicht (pactl info)";
    return false;
  }
  // Has its devices (PipeWire's session manager makes them visible a little
  // after the server answers).
  if (!warteBis([&] {
        auto senken = pactl({"list", "short", "sinks"}).ausgabe;
        auto quellen = pactl({"list", "short", "sources"}).ausgabe;
        // The trailing tab requires the exact source name, not a longer one that starts with it.
        return senken.find(kSenkeA) != std::string::npos && senken.find(kSenkeB) != std::string::npos &&
               quellen.find(std::string(kMikrofon) + "\t") != std::string::npos;
      }, verbleibend())) {
    *grund = std::string(name(art_)) + " zeigt die Testgeräte nicht: " + pactl({"list", "short", "sinks"}).ausgabe;
    return false;
  }
  // standardSenke_ starts as kSenkeA and keeps what a test last set, so after neuStarten that same
  // default is applied again.
  if (!standardSenkeSetzen(standardSenke_)) {
    *grund = std::string(name(art_)) + ": Standardsenke nicht setzbar, pactl info: " + pactl({"info"}).ausgabe;
    return false;
  }
  // Full volume everywhere, so a tone comes out at the level it was written
  // with, whatever a session manager chooses for new devices.
  for (const char* senke : {kSenkeA, kSenkeB}) pactl({"set-sink-volume", senke, "100%"});
  pactl({"set-source-volume", kMikrofon, "100%"});
  // The loop ends when pactl info shows the source as default, or as soon as setting it fails; the
  // result is ignored, so a default source that never holds does not fail the start.
  warteBis([&] {
    auto info = pactl({"info"}).ausgabe;
    return info.find(std::string("Default Source: ") + kMikrofon) != std::string::npos ||
           pactl({"set-default-source", kMikrofon}).code != 0;
  }, 5s);
  return true;
}

// Through optionen, pactl sees only this server's environment and reaches the private server
// alone.
Lauf Klangserver::pactl(std::vector<std::string> argumente) const {
  return ausfuehren(programmPfad("pactl"), optionen(std::move(argumente)), 10s);
}

// Example: "Default Sink: zavren_senke_a\n" gives "zavren_senke_a"; nullopt when pactl fails or
// the line is absent, and without a trailing newline the rest of the output is taken.
std::optional<std::string> Klangserver::standardSenke() const {
  auto l = pactl({"info"});
  if (l.code != 0) return std::nullopt;
  const std::string marke = "Default Sink: ";
  auto pos = l.ausgabe.find(marke);
  if (pos == std::string::npos) return std::nullopt;
  auto ende = l.ausgabe.find('\n', pos);
  return l.ausgabe.substr(pos + marke.size(), ende == std::string::npos ? std::string::npos : ende - pos - marke.size());
}

bool Klangserver::standardSenkeSetzen(const std::string& senke) {
  // Stored before waiting, so a later restart applies this sink even when the wait below fails.
  standardSenke_ = senke;
  // WirePlumber applies a new default asynchronously and may override one set
  // before it has seen the device: set it again until it holds.
  return warteBis([&] {
    // Checking first means a default that already holds costs only one pactl info per round.
    if (standardSenke() == senke) return true;
    pactl({"set-default-sink", senke});
    return standardSenke() == senke;
  }, kStartFrist);
}

std::unique_ptr<Prozess> Klangserver::starte(const std::string& programm, std::vector<std::string> argumente,
                                             std::map<std::string, std::string> zusatz, Eingabe eingabe) const {
  auto o = optionen(std::move(argumente));
  // Entries of zusatz override same-named entries of the server environment.
  for (auto& [k, v] : zusatz) o.umgebung[k] = v;
  o.eingabe = eingabe;
  std::string pfad = programmPfad(programm);
  if (pfad.empty()) pfad = programm;  // posix_spawn reports the error
  return std::make_unique<Prozess>(pfad, std::move(o));
}

std::unique_ptr<Prozess> Klangserver::paplay(const std::string& wav, const std::vector<std::string>& eigenschaften,
                                             const std::string& senke) const {
  std::vector<std::string> args;
  if (!senke.empty()) args.push_back("--device=" + senke);
  args.push_back(wav);
  std::map<std::string, std::string> zusatz;
  if (!eigenschaften.empty()) {
    std::string prop;
    // Properties are joined with single spaces: {"application.id=a", "media.role=music"} gives
    // "application.id=a media.role=music".
    for (const auto& e : eigenschaften) prop += (prop.empty() ? "" : " ") + e;
    zusatz["PULSE_PROP"] = prop;
  }
  return starte("paplay", std::move(args), std::move(zusatz));
}

std::unique_ptr<Prozess> Klangserver::pwPlay(const std::string& wav) const { return starte("pw-play", {wav}); }

std::unique_ptr<Prozess> Klangserver::parecord(const std::string& quelle) const {
  // A static counter shared by every instance and thread, so each recording in the test process
  // gets its own file: first aufnahme-1.wav, then aufnahme-2.wav.
  static std::atomic<int> nummer{0};
  return starte("parecord", {"--device=" + quelle, datei("aufnahme-" + std::to_string(++nummer) + ".wav")});
}

std::unique_ptr<Prozess> Klangserver::parecMonitor(const std::string& senke, int latenzMs, int rate) const {
  // A sink's monitor source is named after the sink with ".monitor" appended.
  return starte("parec", {"--device=" + senke + ".monitor", "--rate=" + std::to_string(rate), "--channels=1",
                          "--format=s16le", "--latency-msec=" + std::to_string(latenzMs)});
}

std::string Klangserver::datei(const std::string& name) const { return verzeichnis_ + "/dateien/" + name; }

bool Klangserver::neuStarten(std::string* grund) {
  std::string ersatz;
  if (grund == nullptr) grund = &ersatz;
  // The bus, the directory, the configuration and standardSenke_ stay; only the server processes
  // are replaced.
  serverStoppen();
  return serverStarten(grund) && bereit(grund);
}

void Klangserver::serverStoppen() {
  // Clients of the server first, the server last; each by its pid.
  for (auto it = server_.rbegin(); it != server_.rend(); ++it) {
    auto& p = *it;
    // Only a process still running is signalled; after SIGKILL one more wait lets it be reaped.
    if (!p->warteAufEnde(0ms)) {
      p->signal(SIGTERM);
      if (!p->warteAufEnde(kStoppFrist)) {
        p->signal(SIGKILL);
        p->warteAufEnde(kStoppFrist);
      }
    }
    // The error output is saved before clear destroys the Prozess objects, so serverAusgabe still
    // shows it.
    alteAusgabe_ += p->fehlerAusgabe();
  }
  server_.clear();
}

void Klangserver::anhalten() { serverStoppen(); }

// Idempotent because bus_ is reset and verzeichnis_ cleared, so a second call, such as from the
// destructor, finds nothing left but an empty server_.
void Klangserver::beenden() {
  serverStoppen();
  if (bus_) {
    bus_->signal(SIGTERM);
    if (!bus_->warteAufEnde(kStoppFrist)) {
      bus_->signal(SIGKILL);
      bus_->warteAufEnde(kStoppFrist);
    }
    bus_.reset();
  }
  if (!verzeichnis_.empty()) {
    std::error_code fehler;
    // The error_code overload reports failures without throwing, which matters when this runs from
    // the destructor.
    fs::remove_all(verzeichnis_, fehler);
    verzeichnis_.clear();
  }
}

Klangserver::~Klangserver() { beenden(); }

std::vector<pid_t> Klangserver::pids() const {
  std::vector<pid_t> aus;
  // Only processes prozessLebt still sees as alive, the bus first and then the servers in start
  // order.
  if (bus_ && prozessLebt(bus_->pid())) aus.push_back(bus_->pid());
  for (const auto& s : server_)
    if (prozessLebt(s->pid())) aus.push_back(s->pid());
  return aus;
}

std::string Klangserver::serverAusgabe() const {
  // Output of stopped servers first, then the running ones.
  std::string aus = alteAusgabe_;
  for (const auto& s : server_) aus += s->fehlerAusgabe();
  return aus;
}

}  // namespace zavren::test
