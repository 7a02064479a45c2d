#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "hilfen/prozess.h"
#include "output/ausgabe.h"

namespace zavren {
namespace {

struct Pipe {
  int lesen = -1;
  int schreiben = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      lesen = fds[0];
      schreiben = fds[1];
    }
  }
  ~Pipe() {
    schreibendeSchliessen();
    if (lesen >= 0) ::close(lesen);
  }
  void schreibendeSchliessen() {
    if (schreiben >= 0) ::close(schreiben);
    schreiben = -1;
  }
};

// Collects everything from a descriptor until its end, on a thread of its own.
class Sammler {
 public:
  explicit Sammler(int fd) : faden_([this, fd] {
    char puffer[65536];
    ssize_t n;
    while ((n = ::read(fd, puffer, sizeof puffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) text_.append(puffer, static_cast<size_t>(n));
    }
  }) {}
  ~Sammler() {
    if (faden_.joinable()) faden_.join();
  }
  const std::string& ende() {
    faden_.join();
    return text_;
  }

 private:
  std::string text_;
  std::thread faden_;
};

TEST(AusgabeNebenlaeufigTest, LangeZeilenZweierFaedenBleibenGanz) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipe p;
  ASSERT_GE(p.schreiben, 0);
  Sammler sammler(p.lesen);
  constexpr int kZeilen = 16;
  const std::string a(64 * 1024, 'a'), b(64 * 1024, 'b');
  std::atomic<int> fehlgeschlagen{0};
  auto schreiber = [&](const std::string& inhalt) {
    for (int i = 0; i < kZeilen; ++i) {
      if (!Ausgabe::zeile(JSON::text(inhalt), p.schreiben)) ++fehlgeschlagen;
    }
  };
  std::thread t1(schreiber, std::cref(a)), t2(schreiber, std::cref(b));
  t1.join();
  t2.join();
  p.schreibendeSchliessen();
  const std::string& alles = sammler.ende();

  EXPECT_EQ(fehlgeschlagen.load(), 0);
  auto zeilen = test::zeilen(alles);
  ASSERT_EQ(zeilen.size(), 2u * kZeilen);
  EXPECT_EQ(alles.size(), 2u * kZeilen * (a.size() + 3));
  int anzahlA = 0, anzahlB = 0;
  for (const auto& z : zeilen) {
    if (z == "\"" + a + "\"") ++anzahlA;
    else if (z == "\"" + b + "\"") ++anzahlB;
    else ADD_FAILURE() << "vermischte Zeile der Länge " << z.size();
  }
  EXPECT_EQ(anzahlA, kZeilen);
  EXPECT_EQ(anzahlB, kZeilen);
}

TEST(AusgabeNebenlaeufigTest, GeschlossenePipeGibtSperreFrei) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipe kaputt;
  ::close(kaputt.lesen);
  kaputt.lesen = -1;
  std::thread([&] { EXPECT_FALSE(Ausgabe::zeile(JSON::text("weg"), kaputt.schreiben)); }).join();

  // Another thread's line still gets through. Were the lock still held,
  // that thread would block for good, so it owns everything it touches and
  // is left behind rather than joined when the deadline passes.
  struct Zustand {
    Pipe p;
    std::atomic<bool> fertig{false};
    std::atomic<bool> ok{false};
  };
  auto z = std::make_shared<Zustand>();
  std::thread anderer([z] {
    z->ok = Ausgabe::zeile(Ausgabe::warnung("x", "y"), z->p.schreiben);
    z->fertig = true;
  });
  if (!test::warteBis([&] { return z->fertig.load(); })) {
    anderer.detach();
    FAIL() << "die Ausgabesperre blieb nach dem fehlgeschlagenen Schreiben belegt";
  }
  anderer.join();
  EXPECT_TRUE(z->ok.load());
  z->p.schreibendeSchliessen();
  char puffer[128];
  ssize_t n = ::read(z->p.lesen, puffer, sizeof puffer);
  EXPECT_EQ(std::string(puffer, static_cast<size_t>(std::max<ssize_t>(n, 0))),
            "{\"art\":\"warnung\",\"code\":\"x\",\"detail\":\"y\"}\n");
}

extern "C" void nichtsTun(int) {}

// Signals that interrupt a blocked write (no SA_RESTART) must not lose or
// repeat bytes: only EINTR is retried, with the same remaining range.
TEST(AusgabeNebenlaeufigTest, UnterbrocheneWriteAufrufeVerlierenNichts) {
  struct sigaction neu {}, alt{};
  neu.sa_handler = nichtsTun;
  sigemptyset(&neu.sa_mask);
  neu.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGUSR1, &neu, &alt), 0);

  const std::string daten = [] {
    std::string s(4 << 20, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return s;
  }();
  const std::vector<std::pair<const char*, std::function<bool(int)>>> schreiber = {
      {"schreibeAlles", [&](int fd) { return schreibeAlles(fd, daten.data(), static_cast<std::int64_t>(daten.size())); }},
      {"Ausgabe::zeile", [&](int fd) { return Ausgabe::zeile(JSON::text(daten), fd); }},
  };
  for (const auto& [name, schreibe] : schreiber) {
    SCOPED_TRACE(name);
    Pipe p;
    std::atomic<bool> fertig{false};
    bool ok = false;
    std::thread t([&] {
      ok = schreibe(p.schreiben);
      fertig = true;
    });
    // Read in small steps and poke the writer between them, so that its
    // write calls end by signal both after a part and before any byte.
    std::string gelesen;
    char puffer[4096];
    for (;;) {
      if (!fertig) ::pthread_kill(t.native_handle(), SIGUSR1);
      pollfd pfd{p.lesen, POLLIN, 0};
      if (::poll(&pfd, 1, 10) <= 0) {
        if (fertig) break;
        continue;
      }
      ssize_t n = ::read(p.lesen, puffer, sizeof puffer);
      if (n <= 0) break;
      gelesen.append(puffer, static_cast<size_t>(n));
    }
    t.join();
    EXPECT_TRUE(ok);
    std::string erwartet = std::string(name) == std::string("schreibeAlles") ? daten : "\"" + daten + "\"\n";
    EXPECT_EQ(gelesen.size(), erwartet.size());
    EXPECT_TRUE(gelesen == erwartet);
  }
  ::sigaction(SIGUSR1, &alt, nullptr);
}

}  // namespace
}  // namespace zavren
