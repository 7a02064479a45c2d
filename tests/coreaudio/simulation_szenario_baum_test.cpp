// The tree the scenario reader builds from the text: the same tree, keys in
// the same order, as a plain JSON reader's; a key given twice refused at
// any depth; and a long list read in one pass. A builder that looks back
// over the list at the end of each object (as nlohmann-json's reader with a
// callback does) needs n² steps: seconds for the last case here, and past
// the suite's time limit under the sanitizers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plattform/simulation/szenario_baum.h"
#include "plattform/simulation/szenario_leser.h"

namespace zavren::test {
namespace {

using simulation::leser::DoppelterSchluessel;
using simulation::leser::Json;
using simulation::leser::szenarioBaum;

TEST(SimulationSzenarioBaumTest, GleicherBaumWieEinGewoehnlicherLeser) {
  const std::vector<std::string> texte = {
      "null",
      "[]",
      "{}",
      R"({"b": 1, "a": [true, false, null, -7, 18446744073709551615, 2.5e-3, "\u00e4\ud83c\udfb5"]})",
      R"([{"x": {"y": [{"z": []}, {"z": [{}]}]}, "w": 1}, [[], [[1]]], {"x": 2}])",
      R"({"zeitplan": [{"ms": 1, "aktion": "a"}, {"ms": 2, "aktion": "b", "prozess": {"objekt": 5}}], "io": {}})",
  };
  for (const auto& text : texte) {
    SCOPED_TRACE(text);
    const Json gebaut = szenarioBaum(text);
    EXPECT_EQ(gebaut, Json::parse(text));
    EXPECT_EQ(gebaut.dump(), Json::parse(text).dump());  // keys in the order of the text
  }
}

struct DoppelFall {
  const char* text;
  const char* schluessel;  // empty: no key twice
};

TEST(SimulationSzenarioBaumTest, DoppelterSchluesselInJederTiefe) {
  const std::vector<DoppelFall> faelle = {
      {R"({"a": 1, "a": 1})", "a"},
      {R"([{"x": [{"k": 1}, {"k": 2, "m": {"n": 1, "n": 2}}]}])", "n"},
      // The same key in sibling and nested objects is no repetition.
      {R"({"k": {"k": {"k": 1}}, "l": [{"k": 1}, {"k": 2}]})", ""},
      // The repetition is found before a later syntax error.
      {R"({"a": 1, "a": 2, )", "a"},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.text);
    std::string gefunden;
    try {
      (void)szenarioBaum(fall.text);
    } catch (const DoppelterSchluessel& d) {
      gefunden = d.schluessel;
    }
    EXPECT_EQ(gefunden, fall.schluessel);
  }
}

TEST(SimulationSzenarioBaumTest, SyntaxfehlerWieBeimGewoehnlichenLeser) {
  for (const std::string text : {"", "{", "[1,]", R"({"a" 1})", "[1e999999]", "{} x"}) {
    SCOPED_TRACE(text);
    std::string erwartet;
    try {
      const Json gelesen = Json::parse(text);
      ADD_FAILURE() << "gelesen: " << gelesen.dump();
    } catch (const nlohmann::json::exception& e) {
      erwartet = e.what();
    }
    std::string gefunden;
    try {
      (void)szenarioBaum(text);
    } catch (const nlohmann::json::exception& e) {
      gefunden = e.what();
    }
    EXPECT_FALSE(erwartet.empty());
    EXPECT_EQ(gefunden, erwartet);
  }
}

TEST(SimulationSzenarioBaumTest, LangeListeWirdGanzGelesen) {
  constexpr std::size_t kEintraege = 100000;
  std::string text = R"({"prozesse": [{"objekt": 5, "pid": 7}], "zeitplan": [)";
  for (std::size_t i = 0; i < kEintraege; ++i) {
    if (i > 0) text += ',';
    text += R"({"ms": )" + std::to_string(i) + R"(, "aktion": )" + (i % 2 ? R"("eingabe_aus")" : R"("eingabe_an")") +
            R"(, "objekt": 5})";
  }
  text += "]}";
  const auto s = simulation::szenarioAusJSON(text, "lang.json");
  ASSERT_TRUE(s) << s.fehler().description();
  ASSERT_EQ(s->zeitplan.size(), kEintraege);
  EXPECT_EQ(s->zeitplan.back().ms, static_cast<std::int64_t>(kEintraege - 1));
}

}  // namespace
}  // namespace zavren::test
