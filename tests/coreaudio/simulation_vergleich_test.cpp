// The simulated system answers the real binary as it answers code in the
// test process: `zavren-audio prozesse` on a scenario file prints the same
// processes, origins and skipped entries as the inventory and the origin
// resolution read through the C++ interface from the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "coreaudio/app_herkunft.h"
#include "coreaudio/audio_prozess.h"
#include "coreaudio/plattform.h"
#include "plattform/simulation/simulations_plattform.h"
#include "plattform/simulation/simuliertes_audio_system.h"
#include "plattform/simulation/szenario_leser.h"
#include "hilfen/prozess.h"

namespace zavren::test {
namespace {

using namespace zavren::simulation;

nlohmann::json textOderNull(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}


TEST(SimulationVergleichTest, BinaerUndCppSehenDieselbenProzesse) {
  const std::string pfad = quelle("tests/coreaudio/szenarien/prozesse_vergleich.json");

  ProzessOptionen o;
  o.argumente = {"prozesse"};
  o.umgebung["ZAVREN_AUDIO_SIMULATION"] = pfad;
  const Lauf lauf = ausfuehren(binaer(), o);
  ASSERT_EQ(lauf.code, 0) << lauf.ausgabe << lauf.fehler;
  EXPECT_EQ(lauf.fehler, "");
  const auto ausgabeZeilen = zeilen(lauf.ausgabe);
  ASSERT_EQ(ausgabeZeilen.size(), 1u) << lauf.ausgabe;
  auto gedruckt = nlohmann::json::parse(ausgabeZeilen[0]);  // not const: a missing key reads as null
  ASSERT_EQ(gedruckt["art"], "prozesse");

  auto szenario = szenarioLesen(pfad);
  ASSERT_TRUE(szenario) << szenario.fehler().description();
  const Plattform simuliert = plattformVon(SimuliertesAudioSystem::erzeugen(*szenario));
  auto schnappschuss = audioProzesse(*simuliert.hal);
  ASSERT_TRUE(schnappschuss) << schnappschuss.fehler().description();
  auto& prozesse = schnappschuss->prozesse;
  std::stable_sort(prozesse.begin(), prozesse.end(),
                   [](const AudioProzess& a, const AudioProzess& b) { return a.pid < b.pid; });

  // Not two empty answers: the scenario's six readable processes and its
  // unreadable one arrive on both sides.
  ASSERT_EQ(prozesse.size(), 6u);
  ASSERT_EQ(gedruckt["prozesse"].size(), prozesse.size()) << ausgabeZeilen[0];
  for (std::size_t i = 0; i < prozesse.size(); ++i) {
    const AudioProzess& p = prozesse[i];
    const AppHerkunft herkunft = appHerkunft(*simuliert.identitaet, p.pid, p.bundle);
    const nlohmann::json erwartet = {{"pid", p.pid},
                                     {"bundle", textOderNull(p.bundle)},
                                     {"name", herkunft.name},
                                     {"app_bundle", textOderNull(herkunft.appBundle)},
                                     {"eingabe", p.eingabeAktiv},
                                     {"ausgabe", p.ausgabeAktiv}};
    const nlohmann::json& eintrag = gedruckt["prozesse"][i];
    SCOPED_TRACE("Eintrag " + std::to_string(i) + ": " + eintrag.dump());
    for (const char* schluessel : {"pid", "bundle", "name", "app_bundle", "eingabe", "ausgabe"}) {
      ASSERT_TRUE(eintrag.contains(schluessel)) << schluessel;
      EXPECT_EQ(eintrag[schluessel], erwartet[schluessel]) << schluessel;
    }
  }
  ASSERT_EQ(schnappschuss->uebersprungen.size(), 1u);
  EXPECT_EQ(gedruckt["uebersprungen"], nlohmann::json(schnappschuss->uebersprungen));
}

}  // namespace
}  // namespace zavren::test
