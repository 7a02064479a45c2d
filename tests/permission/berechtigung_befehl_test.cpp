// `berechtigung` through the real binary: without the consent framework and
// against simulated consent services.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hilfen/prozess.h"

namespace zavren::test {
namespace {

Lauf berechtigung(const std::optional<std::string>& szenario, bool anfragen) {
  ProzessOptionen optionen;
  optionen.argumente = {"berechtigung"};
  if (anfragen) optionen.argumente.push_back("--anfragen");
  if (szenario)
    optionen.umgebung["ZAVREN_AUDIO_SIMULATION"] = quelle("tests/permission/szenarien/" + *szenario);
  else
    optionen.ohne = {"ZAVREN_AUDIO_SIMULATION"};
  return ausfuehren(binaer(), optionen);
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
  auto lauf = berechtigung("ungueltig.json", false);
  EXPECT_EQ(lauf.code, 2);
  EXPECT_EQ(lauf.fehler, "");
  ASSERT_EQ(zeilen(lauf.ausgabe).size(), 1u) << lauf.ausgabe;
  auto zeile = nlohmann::json::parse(lauf.ausgabe);
  EXPECT_EQ(zeile["art"], "fehler");
  EXPECT_EQ(zeile["code"], "simulation");
  EXPECT_NE(zeile["detail"].get<std::string>().find("ungueltig.json"), std::string::npos) << lauf.ausgabe;
}

}  // namespace
}  // namespace zavren::test
