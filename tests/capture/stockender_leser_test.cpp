// `capture` whose host stops reading standard output for a while, through the
// real binary: the ring fills and drops samples, and once the host reads
// again the output must still map position to time. The host side is a pipe
// of one page whose reading the test stops and resumes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture_lauf.h"
#include "hilfen/prozess.h"

extern char** environ;

namespace zavren::test {
namespace {

using namespace std::chrono_literals;

// `capture` on a scenario with standard output in a pipe of one page that is
// read only while the test lets it; standard error is read all the time.
class AnhaltbarerLeser {
 public:
  explicit AnhaltbarerLeser(const Szenario& szenario) {
    int aus[2], err[2];
    if (::pipe2(aus, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // The smallest pipe: the tool blocks on its output almost at once.
    ::fcntl(aus[0], F_SETPIPE_SZ, 4096);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, aus[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawnattr_t attr;
    signaleZuruecksetzen(&attr);

    std::vector<std::string> umgebung;
    for (char** e = environ; *e; ++e) {
      const std::string eintrag(*e);
      if (eintrag.rfind("ZAVREN_AUDIO_", 0) != 0) umgebung.push_back(eintrag);
    }
    umgebung.push_back("ZAVREN_AUDIO_SIMULATION=" + szenario.pfad());
    std::vector<char*> envp;
    for (auto& e : umgebung) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string pfad = binaer();
    std::string befehl = "capture";
    char* argv[] = {pfad.data(), befehl.data(), nullptr};

    const int rc = posix_spawn(&pid_, pfad.c_str(), &fa, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(aus[1]);
    ::close(err[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn");
    ausgabeFd_ = aus[0];
    fehlerFd_ = err[0];
    ausgabeLeser_ = std::thread([this] { lesen(ausgabeFd_, ausgabe_, true); });
    fehlerLeser_ = std::thread([this] { lesen(fehlerFd_, fehler_, false); });
  }

  ~AnhaltbarerLeser() {
    if (!code_) {
      ::kill(pid_, SIGKILL);
      (void)warteAufEnde();
    }
    {
      std::lock_guard l(mutex_);
      lesenErlaubt_ = true;
    }
    geaendert_.notify_all();
    if (ausgabeLeser_.joinable()) ausgabeLeser_.join();
    if (fehlerLeser_.joinable()) fehlerLeser_.join();
    ::close(ausgabeFd_);
    ::close(fehlerFd_);
  }

  void anhalten() { setzeLesen(false); }
  void weiterlesen() { setzeLesen(true); }
  void signal(int nummer) { ::kill(pid_, nummer); }

  std::string ausgabe() {
    std::lock_guard l(mutex_);
    return ausgabe_;
  }
  std::string fehlerAusgabe() {
    std::lock_guard l(mutex_);
    return fehler_;
  }

  bool warte(const std::function<bool(const std::string& out, const std::string& err)>& bedingung) {
    std::unique_lock l(mutex_);
    return geaendert_.wait_for(l, kFrist, [&] { return bedingung(ausgabe_, fehler_); });
  }

  // The exit code, or nullopt on timeout; both readers have seen the end.
  std::optional<int> warteAufEnde() {
    const auto ende = std::chrono::steady_clock::now() + kFrist;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= ende) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
    std::unique_lock l(mutex_);
    geaendert_.wait_for(l, kFrist, [&] { return ausgabeZu_ && fehlerZu_; });
    return code_;
  }

 private:
  void setzeLesen(bool ja) {
    {
      std::lock_guard l(mutex_);
      lesenErlaubt_ = ja;
    }
    geaendert_.notify_all();
  }

  void lesen(int fd, std::string& ziel, bool anhaltbar) {
    char puffer[65536];
    for (;;) {
      if (anhaltbar) {
        std::unique_lock l(mutex_);
        geaendert_.wait(l, [&] { return lesenErlaubt_; });
      }
      pollfd pfd{fd, POLLIN, 0};
      const int bereit = ::poll(&pfd, 1, 20);
      if (bereit == 0 || (bereit < 0 && errno == EINTR)) continue;
      const ssize_t n = ::read(fd, puffer, sizeof puffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard l(mutex_);
      if (n <= 0) {
        (anhaltbar ? ausgabeZu_ : fehlerZu_) = true;
        geaendert_.notify_all();
        return;
      }
      ziel.append(puffer, static_cast<size_t>(n));
      geaendert_.notify_all();
    }
  }

  pid_t pid_ = -1;
  int ausgabeFd_ = -1;
  int fehlerFd_ = -1;
  std::optional<int> code_;
  std::mutex mutex_;
  std::condition_variable geaendert_;
  std::string ausgabe_, fehler_;
  bool lesenErlaubt_ = true;
  bool ausgabeZu_ = false, fehlerZu_ = false;
  std::thread ausgabeLeser_, fehlerLeser_;
};

// The samples counted by every "ueberlauf" warning.
std::uint64_t verworfeneSamples(const std::string& fehlerAusgabe) {
  std::uint64_t summe = 0;
  const std::regex detail(R"(^([0-9]+) Samples verworfen \(Leser zu langsam\)$)");
  for (const auto& w : ereignisseDerArt(fehlerAusgabe, "warnung")) {
    if (w.value("code", "") != "ueberlauf") continue;
    std::smatch treffer;
    const std::string text = w.value("detail", "");
    EXPECT_TRUE(std::regex_match(text, treffer, detail)) << text;
    if (!treffer.empty()) summe += std::stoull(treffer[1].str());
  }
  return summe;
}

// A steady 440 Hz tone on a device of 192000 Hz, whose ring of 2^19 samples
// is full 2.7 s after the pump stops: a stall of 5 s loses about 2 s.
TEST(CaptureStockenderLeser, VerloreneSamplesWerdenZuStilleAmOrtDesVerlusts) {
  Szenario szenario("anruf.json", R"({
    "geraete": [{"objekt": 50, "uid": "BuiltInSpeakerDevice", "rate": 192000}],
    "prozesse": [{"objekt": 100, "pid": 4100, "bundle": "com.example.anruf", "ausgabe": true,
                  "ton": {"art": "sinus", "frequenz_hz": 440, "amplitude": 0.3}}]})");
  AnhaltbarerLeser lauf(szenario);
  auto hat = [](const std::string& text, const char* art) {
    return !ereignisseDerArt(text, art).empty();
  };
  ASSERT_TRUE(lauf.warte([&](const std::string& out, const std::string& err) {
    return hat(err, "bereit") && out.size() >= 32000;
  })) << lauf.fehlerAusgabe();

  // The stall itself is what is tested, so its length is a fixed time.
  lauf.anhalten();
  std::this_thread::sleep_for(5s);
  const size_t vorDemWeiterlesen = lauf.ausgabe().size();
  lauf.weiterlesen();
  ASSERT_TRUE(lauf.warte([&](const std::string&, const std::string& err) {
    return verworfeneSamples(err) > 0;
  })) << lauf.fehlerAusgabe();
  // The 5 s that piled up, then another 1.5 s.
  ASSERT_TRUE(lauf.warte([&](const std::string& out, const std::string&) {
    return out.size() >= vorDemWeiterlesen + 208000;
  }));
  lauf.signal(SIGTERM);
  ASSERT_EQ(lauf.warteAufEnde(), 0) << lauf.fehlerAusgabe();

  const std::uint64_t verworfen = verworfeneSamples(lauf.fehlerAusgabe());
  ASSERT_GT(verworfen, 192000u) << "der Ring lief nicht über: " << lauf.fehlerAusgabe();
  EXPECT_EQ(ereignisseDerArt(lauf.fehlerAusgabe(), "fehler").size(), 0u) << lauf.fehlerAusgabe();
  const auto s = samples(lauf.ausgabe());

  // Exactly one run of silence (the tone never stays at 0 for 10 ms), as
  // long as what was dropped, at 16000 instead of 192000 Hz; the converter's
  // filter rings into either end for a few milliseconds.
  struct Stille {
    size_t von = 0, bis = 0;
  };
  std::vector<Stille> stillen;
  for (size_t i = 0; i < s.size();) {
    size_t j = i;
    while (j < s.size() && s[j] == 0) ++j;
    if (j - i >= 160 && j < s.size()) stillen.push_back({i, j});
    i = j + 1;
  }
  ASSERT_EQ(stillen.size(), 1u);
  EXPECT_NEAR(static_cast<double>(stillen[0].bis - stillen[0].von), static_cast<double>(verworfen) / 12, 160);

  // Position keeps matching time: the tone's phase against the absolute
  // output index stays within one sample (2 pi 440 / 16000 rad) on both sides
  // of the silence, in 100 ms windows 30 ms away from its edges.
  const double w = 2 * std::numbers::pi * 440 / 16000;
  auto phase = [&](size_t von) {
    std::complex<double> x = 0;
    for (size_t n = von; n < von + 1600; ++n) x += static_cast<double>(s[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return std::arg(x);
  };
  const double bezug = phase(1600);
  const std::pair<size_t, size_t> abschnitte[] = {{1600, stillen[0].von - 480}, {stillen[0].bis + 480, s.size() - 1600}};
  size_t fenster = 0;
  for (const auto& [anfang, ende] : abschnitte) {
    for (size_t von = anfang; von + 1600 <= ende; von += 1600, ++fenster) {
      const double d = std::remainder(phase(von) - bezug, 2 * std::numbers::pi);
      EXPECT_LT(std::abs(d), w) << "Fenster ab " << von << " (Stille " << stillen[0].von << "…" << stillen[0].bis << ")";
    }
  }
  EXPECT_GT(fenster, 20u);
}

}  // namespace
}  // namespace zavren::test
