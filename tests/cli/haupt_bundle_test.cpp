/*
 * Checks the property list embedded in the program: its fixed values (bundle identifier, version,
 * name, minimum system version, usage text) and that an unknown key yields no value. A second test
 * parses the Info.plist source file with the same reader and requires every entry to give the same
 * value through the embedded lookup.
 */
#include "cli/haupt_bundle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/info_plist.h"
#include "hilfen/prozess.h"

namespace zavren {
namespace {

// The identity the host and the platform rely on; a missing or unreadable
// embedded list fails here, not at a user's.
TEST(HauptBundleTest, WerteDerEingebettetenListe) {
  // Checked before dereferencing, so a missing identifier fails as an assertion rather than as
  // undefined behaviour.
  ASSERT_TRUE(hauptBundleKennung().has_value());
  EXPECT_EQ(*hauptBundleKennung(), "com.zavrenstack.zavren-audio");
  EXPECT_EQ(zavrenAudioVersion(), "0.1.0");
  EXPECT_EQ(infoPlistWert("CFBundleName"), "zavren-audio");
  EXPECT_EQ(infoPlistWert("CFBundleVersion"), "1");
  EXPECT_EQ(infoPlistWert("LSMinimumSystemVersion"), "14.2");
  EXPECT_EQ(infoPlistWert("NSAudioCaptureUsageDescription"),
            "ZavrenStack schreibt die Gegenseite deines Calls mit. Der Ton wird nicht gespeichert.");
  // An unknown key yields std::nullopt rather than an empty string.
  EXPECT_EQ(infoPlistWert("CFBundleGibtEsNicht"), std::nullopt);
}

TEST(HauptBundleTest, EingebettetIstDieQuelldatei) {
  // Read in binary so the bytes reach the parser unchanged.
  std::ifstream datei(test::quelle("Info.plist"), std::ios::binary);
  ASSERT_TRUE(datei);
  std::stringstream inhalt;
  inhalt << datei.rdbuf();
  auto eintraege = infoPlistLesen(inhalt.str());
  // Without this, an empty parse would let the loop below pass without checking anything.
  ASSERT_FALSE(eintraege.empty());
  for (const auto& [schluessel, wert] : eintraege) {
    // The key is printed on failure to show which entry differs.
    EXPECT_EQ(infoPlistWert(schluessel), wert) << schluessel;
  }
}

}  // namespace
}  // namespace zavren
