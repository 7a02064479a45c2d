/*
 * Starts the tool with the scenario environment variable set to a file of the source tree, or with
 * that variable removed, and checks the output of a run that refused its scenario. ordner and
 * szenario are joined as they are, so the folder needs its trailing slash.
 */
#include "hilfen/szenario_lauf.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <utility>

namespace zavren::test {

Lauf szenarioLauf(std::vector<std::string> argumente, const std::string& ordner,
                  const std::optional<std::string>& szenario) {
  ProzessOptionen optionen;
  optionen.argumente = std::move(argumente);
  if (szenario)
    optionen.umgebung["ZAVREN_AUDIO_SIMULATION"] = quelle(ordner + *szenario);
  else
    optionen.ohne = {"ZAVREN_AUDIO_SIMULATION"};
  return ausfuehren(binaer(), optionen);
}

void erwarteSzenarioAbgelehnt(const Lauf& lauf, const std::string& datei) {
  EXPECT_EQ(lauf.code, 2);
  EXPECT_EQ(lauf.fehler, "");
  // ASSERT stops the test before parsing, since the whole output is parsed as one JSON value.
  ASSERT_EQ(zeilen(lauf.ausgabe).size(), 1u) << lauf.ausgabe;
  auto zeile = nlohmann::json::parse(lauf.ausgabe);
  EXPECT_EQ(zeile["art"], "fehler");
  EXPECT_EQ(zeile["code"], "simulation");
  EXPECT_NE(zeile["detail"].get<std::string>().find(datei), std::string::npos) << lauf.ausgabe;
}

}  // namespace zavren::test
