// `berechtigung` through the real binary: without the consent framework and
// against simulated consent services.
#include <gtest/gtest.h>

#include "hilfen/szenario_lauf.h"

namespace zavren::test {
namespace {

Lauf berechtigung(const std::optional<std::string>& szenario, bool anfragen) {
  std::vector<std::string> argumente = {"berechtigung"};
  if (anfragen) argumente.push_back("--anfragen");
  return szenarioLauf(std::move(argumente), "tests/permission/szenarien/", szenario);
}

TEST(BerechtigungBefehl, JedeAntwortDesDienstes) {
  struct Fall {
    std::optional<std::string> szenario;
    std::string ohneAnfrage, mitAnfrage;
  };
  // Scenarios whose request never answers would hold `--anfragen` for its
  // full limit: they show that a decided consent is not asked for again.
  const Fall faelle[] = {
      {std::nullopt, "unbekannt", "unbekannt"},
      {"bildschirm_erlaubt.json", "erlaubt", "erlaubt"},
      {"verweigert.json", "verweigert", "verweigert"},
      {"offen.json", "offen", "verweigert"},
      {"andere_antwort.json", "offen", "erlaubt"},
      {"ohne_bibliothek.json", "unbekannt", "unbekannt"},
      {"ohne_anfrage.json", "offen", "unbekannt"},
  };
  for (const auto& f : faelle) {
    for (bool anfragen : {false, true}) {
      SCOPED_TRACE(testing::Message() << f.szenario.value_or("ohne Framework") << (anfragen ? " --anfragen" : ""));
      auto lauf = berechtigung(f.szenario, anfragen);
      EXPECT_EQ(lauf.code, 0);
      EXPECT_EQ(lauf.ausgabe,
                R"({"art":"berechtigung","systemton":")" + (anfragen ? f.mitAnfrage : f.ohneAnfrage) + "\"}\n");
      EXPECT_EQ(lauf.fehler, "");
    }
  }
}

TEST(BerechtigungBefehl, UngueltigesSzenarioWirdGemeldet) {
  erwarteSzenarioAbgelehnt(berechtigung("ungueltig.json", false), "ungueltig.json");
}

}  // namespace
}  // namespace zavren::test
