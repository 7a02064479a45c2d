// Reading the system-audio consent through a stand-in consent service, and
// the real framework path on a machine that lacks the framework.
#include "permission/systemton_berechtigung.h"

#include <gtest/gtest.h>

#include <tuple>

#include "permission/tcc_attrappe.h"
#include "coreaudio/tcc_framework.h"

namespace zavren::test {
namespace {

using B = SystemtonBerechtigung;

TEST(SystemtonBerechtigungWort, GenauDieVierWoerter) {
  // Each of the four values must map to its word and back again, so wort and ausWort stay inverse
  // to each other.
  for (auto [b, w] : {std::pair{B::erlaubt, "erlaubt"}, std::pair{B::verweigert, "verweigert"},
                      std::pair{B::offen, "offen"}, std::pair{B::unbekannt, "unbekannt"}}) {
    EXPECT_EQ(wort(b), w);
    EXPECT_EQ(ausWort(w), b);
  }
  // Matching is exact: empty text, another case, a trailing space or newline, and unrelated words
  // all give nullopt.
  for (const char* falsch : {"", "Erlaubt", "erlaubt ", "ERLAUBT", "ja", "offen\n"}) EXPECT_EQ(ausWort(falsch), std::nullopt);
}

// A screen answer of 0 alone decides erlaubt, and the audio service is not read. Otherwise the
// audio answer decides: 0 gives erlaubt, 1 gives verweigert, and 2 or any other number, such as 7
// or -1, gives offen.
TEST_F(BerechtigungTest, PreflightMatrix) {
  struct Fall {
    std::int32_t bildschirm, systemton;
    B erwartet;
    std::vector<std::string> gefragt;
  };
  const std::string S = "kTCCServiceScreenCapture", A = "kTCCServiceAudioCapture";
  const Fall faelle[] = {
      {0, 1, B::erlaubt, {S}},  // screen consent covers system audio
      {0, 2, B::erlaubt, {S}},
      {1, 0, B::erlaubt, {S, A}},
      {2, 1, B::verweigert, {S, A}},
      {1, 1, B::verweigert, {S, A}},
      {1, 2, B::offen, {S, A}},
      {2, 7, B::offen, {S, A}},
      {2, -1, B::offen, {S, A}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(testing::Message() << f.bildschirm << "/" << f.systemton);
    dienst_ = std::make_shared<TCCAttrappe>();
    tcc_ = dienst_;
    installieren();
    dienst_->bildschirm = f.bildschirm;
    dienst_->systemton = f.systemton;
    EXPECT_EQ(systemtonBerechtigung(), f.erwartet);
    EXPECT_EQ(dienst_->preflightDienste(), f.gefragt);
  }
}

// Three reads and one request share a single load of the library from kTCCFrameworkPfad.
TEST_F(BerechtigungTest, BibliothekWirdEinmalGeladen) {
  for (int i = 0; i < 3; ++i) (void)systemtonBerechtigung();
  (void)systemtonBerechtigungAnfragen(0);
  EXPECT_EQ(dienst_->ladeVersuche, 1);
  EXPECT_EQ(dienst_->pfad(), kTCCFrameworkPfad);
}

// A failed load is remembered: later calls give unbekannt at once, with no preflight and no
// request.
TEST_F(BerechtigungTest, OhneBibliothekUnbekanntUndKeineAnfrage) {
  dienst_->ladbar = false;
  EXPECT_EQ(systemtonBerechtigung(), B::unbekannt);
  EXPECT_EQ(systemtonBerechtigungAnfragen(0.01), B::unbekannt);
  EXPECT_EQ(dienst_->ladeVersuche, 1);  // never retried
  EXPECT_TRUE(dienst_->preflightDienste().empty());
  EXPECT_EQ(dienst_->anfragen, 0);
}

TEST_F(BerechtigungTest, FehlendeFunktionenGebenUnbekannt) {
  dienst_->hatPreflight = false;
  EXPECT_EQ(systemtonBerechtigung(), B::unbekannt);
  EXPECT_EQ(systemtonBerechtigungAnfragen(0.01), B::unbekannt);
  EXPECT_EQ(dienst_->anfragen, 0);

  dienst_->hatPreflight = true;
  dienst_->hatRequest = false;
  EXPECT_EQ(systemtonBerechtigung(), B::offen);
  EXPECT_EQ(systemtonBerechtigungAnfragen(0.01), B::unbekannt);
}

TEST_F(BerechtigungTest, EntschiedeneZustimmungFragtNicht) {
  for (auto [bildschirm, systemton, erwartet] :
       {std::tuple{0, 2, B::erlaubt}, std::tuple{2, 0, B::erlaubt}, std::tuple{2, 1, B::verweigert}}) {
    dienst_->bildschirm = bildschirm;
    dienst_->systemton = systemton;
    EXPECT_EQ(systemtonBerechtigungAnfragen(), erwartet);  // the default limit: would hang if it asked
  }
  EXPECT_EQ(dienst_->anfragen, 0);
}

using EchtesFrameworkTest = PlattformTest;

// The real framework loader on a machine without the framework: both calls give unbekannt.
TEST_F(EchtesFrameworkTest, AufLinuxUnbekannt) {
  tcc_ = tccFramework();
  installieren();
  EXPECT_EQ(systemtonBerechtigung(), B::unbekannt);
  EXPECT_EQ(systemtonBerechtigungAnfragen(0.01), B::unbekannt);
}

}  // namespace
}  // namespace zavren::test
