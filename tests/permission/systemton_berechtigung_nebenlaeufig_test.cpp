// Asking for consent: the answer arrives on another thread, late, or never.
#include <gtest/gtest.h>

#include <limits>

#include "permission/systemton_berechtigung.h"
#include "permission/tcc_attrappe.h"

namespace zavren::test {
namespace {

using B = SystemtonBerechtigung;
using BerechtigungAnfrageTest = BerechtigungTest;

TEST_F(BerechtigungAnfrageTest, AntwortFuehrtZuFrischemPreflight) {
  struct Fall {
    std::int32_t neu;
    bool wert;  // what the completion receives; not used
    B erwartet;
  };
  for (const auto& f : {Fall{0, false, B::erlaubt}, Fall{1, true, B::verweigert}, Fall{2, true, B::offen}}) {
    SCOPED_TRACE(f.neu);
    dienst_->fadenBeenden();
    dienst_ = std::make_shared<TCCAttrappe>();
    tcc_ = dienst_;
    installieren();
    dienst_->antwort = f.neu;
    dienst_->antwortWert = f.wert;
    // A limit far beyond the test's time: the answer ends the wait.
    EXPECT_EQ(systemtonBerechtigungAnfragen(600), f.erwartet);
    EXPECT_EQ(dienst_->anfragen, 1);
    EXPECT_EQ(dienst_->anfrageDienste(), std::vector<std::string>{"kTCCServiceAudioCapture"});
  }
}

TEST_F(BerechtigungAnfrageTest, OhneAntwortNachDemZeitlimit) {
  EXPECT_EQ(systemtonBerechtigungAnfragen(0.05), B::offen);
  EXPECT_EQ(dienst_->anfragen, 1);
  // The preflight after the wait is a fresh one: four reads in all.
  EXPECT_EQ(dienst_->preflightDienste().size(), 4u);
  // An answer after the wait gave up touches only the semaphore.
  dienst_->spaeterAntworten();

  for (double grenze : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(systemtonBerechtigungAnfragen(grenze), B::offen);
}

}  // namespace
}  // namespace zavren::test
