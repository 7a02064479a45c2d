// The walk up the parent chain that lets an ignored pid take its descendants
// along, on a process table given as a plain map: what counts as a
// descendant, and that the walk ends on the tables a live system produces
// (ended parents, pid reuse that loops, chains deeper than any real one).
#include "coreaudio/abstammung.h"

#include <gtest/gtest.h>

#include "coreaudio/plattform_attrappe.h"

namespace zavren::test {
namespace {

class Abstammung : public PlattformTest {};

TEST_F(Abstammung, FolgtDerElternketteUndEndetAufJederTabelle) {
  // 40 → 30 → 20 → 10 → 900 → 1; 50's parent ended (no entry); 60 and 61
  // name each other, 70 names itself; 80's parent is the kernel.
  identitaet_->eltern = {{10, 900}, {20, 10}, {30, 20}, {40, 30}, {900, 1}, {50, 55},
                         {60, 61}, {61, 60}, {70, 70}, {80, 0}};
  struct Fall {
    const char* name;
    pid_t pid;
    std::set<pid_t> vorfahren;
    bool erwartet;
  };
  const Fall faelle[] = {
      {"Kind", 20, {10}, true},
      {"Urenkel", 40, {10}, true},
      {"einer von mehreren Vorfahren", 30, {777, 20}, true},
      {"der Prozess selbst ist kein Nachkomme", 10, {10}, false},
      {"Vorfahre eines Vorfahren ist keiner", 10, {20}, false},
      {"keine Vorfahren", 40, {}, false},
      {"pid 1 nimmt niemanden mit", 40, {1}, false},
      {"pid 0 nimmt niemanden mit", 80, {0}, false},
      {"beendeter Elternteil, noch eingetragen", 50, {55}, true},
      {"hinter einem beendeten Elternteil geht es nicht weiter", 50, {10}, false},
      {"unbekannte pid", 12345, {10}, false},
      {"Kreis aus zwei pids", 60, {10}, false},
      {"eigener Elternteil", 70, {10}, false},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    EXPECT_EQ(stammtAb(*identitaet_, fall.pid, fall.vorfahren), fall.erwartet);
  }
}

TEST_F(Abstammung, LiestHoechstensDieGrenzeAnVorfahren) {
  // A chain 10000 → 9999 → ... → 9000 → 1.
  for (pid_t pid = 9001; pid <= 10000; ++pid) identitaet_->eltern[pid] = pid - 1;
  identitaet_->eltern[9000] = 1;
  EXPECT_TRUE(stammtAb(*identitaet_, 10000, {10000 - kMaxAbstammungsTiefe}));
  EXPECT_FALSE(stammtAb(*identitaet_, 10000, {10000 - kMaxAbstammungsTiefe - 1}));
}

}  // namespace
}  // namespace zavren::test
