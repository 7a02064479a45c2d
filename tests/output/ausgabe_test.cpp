#include "output/ausgabe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace zavren {
namespace {

// A pipe whose read end the test owns; the write end is handed to the code.
class AusgabeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);  // as the tool does at start
    ASSERT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
  }
  void TearDown() override {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::string lesen() {
    ::close(fds_[1]);
    fds_[1] = -1;
    std::string aus;
    char puffer[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], puffer, sizeof puffer)) > 0) aus.append(puffer, static_cast<size_t>(n));
    return aus;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(AusgabeTest, EreignisseAlsZeilen) {
  EXPECT_TRUE(Ausgabe::zeile(Ausgabe::fehler("argumente", "kein Befehl angegeben"), fds_[1]));
  EXPECT_TRUE(Ausgabe::zeile(Ausgabe::fehler("x", "a\"b"), fds_[1]));
  EXPECT_TRUE(Ausgabe::zeile(Ausgabe::warnung("ueberlauf", "412 Samples verworfen"), fds_[1]));
  EXPECT_EQ(lesen(),
            "{\"art\":\"fehler\",\"code\":\"argumente\",\"detail\":\"kein Befehl angegeben\"}\n"
            "{\"art\":\"fehler\",\"code\":\"x\",\"detail\":\"a\\\"b\"}\n"
            "{\"art\":\"warnung\",\"code\":\"ueberlauf\",\"detail\":\"412 Samples verworfen\"}\n");
}

TEST_F(AusgabeTest, SchreibeAllesOhneZeilenende) {
  // A pipe large enough for all bytes, so that no reader has to run beside.
  const std::string daten(200000, 'p');
  ASSERT_GE(::fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20), static_cast<int>(daten.size()));
  EXPECT_TRUE(schreibeAlles(fds_[1], daten.data(), static_cast<std::int64_t>(daten.size())));
  EXPECT_EQ(lesen(), daten);
}

TEST_F(AusgabeTest, LeererBereichIstSofortGeschrieben) {
  EXPECT_TRUE(schreibeAlles(-1, nullptr, 0));
  EXPECT_TRUE(schreibeAlles(-1, nullptr, -5));
}

TEST_F(AusgabeTest, FehlgeschlagenesSchreibenIstFalse) {
  ::close(fds_[0]);
  fds_[0] = -1;
  EXPECT_FALSE(Ausgabe::zeile(JSON::text("weg"), fds_[1]));  // EPIPE
  EXPECT_FALSE(schreibeAlles(fds_[1], "x", 1));
  EXPECT_FALSE(Ausgabe::zeile(JSON::null(), -1));  // EBADF
  EXPECT_FALSE(schreibeAlles(-1, "x", 1));
}

}  // namespace
}  // namespace zavren
