// `prozesse` through the real binary: on a machine without audio system and
// on simulated ones.
#include <gtest/gtest.h>

#include "hilfen/szenario_lauf.h"

namespace zavren::test {
namespace {

// Runs the binary's prozesse command with the named scenario from the inventory scenario
// directory, or, for nullopt, on the machine's own missing audio system.
Lauf prozesse(const std::optional<std::string>& szenario) {
  return szenarioLauf({"prozesse"}, "tests/coreaudio/szenarien_inventar/", szenario);
}

TEST(ProzesseBefehl, EineZeileJeLage) {
  struct Fall {
    std::optional<std::string> szenario;
    int code;
    std::string ausgabe;
  };
  // Without an audio system, the size query of the process list already fails. In liste_unlesbar
  // the size is read but the list itself fails. Both exit with 2. Every case writes exactly one
  // line to standard output and nothing to standard error.
  const Fall faelle[] = {
      {std::nullopt, 2,
       R"j({"art":"fehler","code":"core_audio","detail":"ProcessObjectList (Größe): OSStatus 1937010544 ('stop')"})j"},
      {"leer.json", 0, R"j({"art":"prozesse","prozesse":[],"uebersprungen":[]})j"},
      {"liste_unlesbar.json", 2,
       R"j({"art":"fehler","code":"core_audio","detail":"ProcessObjectList: OSStatus 1937010544 ('stop')"})j"},
      // Sorted by pid, equal pids in the audio system's order; the vanished
      // process is left out silently, the unreadable ones are listed.
      {"gemischt.json", 0,
       R"j({"art":"prozesse","prozesse":[)j"
       R"j({"pid":12,"bundle":"com.beispiel.dienst","name":"com.beispiel.dienst","app_bundle":null,"eingabe":false,"ausgabe":false},)j"
       R"j({"pid":12,"bundle":null,"name":"coreaudiod","app_bundle":null,"eingabe":false,"ausgabe":false},)j"
       R"j({"pid":300,"bundle":null,"name":"Konferenz","app_bundle":"com.beispiel.konferenz","eingabe":false,"ausgabe":true},)j"
       R"j({"pid":700,"bundle":"com.beispiel.konferenz","name":"Konferenz","app_bundle":"com.beispiel.konferenz","eingabe":true,"ausgabe":true},)j"
       R"j({"pid":710,"bundle":"com.beispiel.konferenz.Helper.Renderer","name":"Konferenz","app_bundle":"com.beispiel.konferenz","eingabe":true,"ausgabe":false}],)j"
       R"j("uebersprungen":["IsRunningOutput: OSStatus -50 (-50)","IsRunningInput: unerwartete Größe 2 statt 4"]})j"},
  };
  // Each case is traced by its scenario file name, or by 'ohne Audiosystem' when none is given. In
  // gemischt.json a property that cannot be read is reported under uebersprungen, with its name
  // and reason, while the process still appears in the list.
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.szenario.value_or("ohne Audiosystem"));
    auto lauf = prozesse(f.szenario);
    EXPECT_EQ(lauf.code, f.code);
    EXPECT_EQ(lauf.ausgabe, f.ausgabe + "\n");
    EXPECT_EQ(lauf.fehler, "");
  }
}

// The invalid scenario's run and its file name are handed to erwarteSzenarioAbgelehnt, which
// checks how the rejection shows.
TEST(ProzesseBefehl, UngueltigesSzenarioWirdGemeldet) {
  erwarteSzenarioAbgelehnt(prozesse("ungueltig.json"), "ungueltig.json");
}

}  // namespace
}  // namespace zavren::test
