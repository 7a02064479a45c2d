// Finding and reading the desktop entry of a desktop id.
#if defined(ZAVREN_MIT_PULSE)

#include "plattform/linux/desktop_eintrag.h"

#include <gtest/gtest.h>

#include "plattform/linux/desktop_schluesseldatei.h"
#include "desktop/desktop_baum.h"

namespace zavren::test {
namespace {

// Lines before the first group header belong to no group, so "Vorher" is found nowhere; CRLF
// endings, blanks around '=', a line without '=' and a line with an empty key are all tolerated.
TEST(DesktopSchluesseldateiTest, GruppenSchluesselUndEscapes) {
  const auto datei = pulse::DesktopSchluesseldatei::lesen(
      "Vorher=ohne Gruppe\n"
      "# Kommentar\n"
      "[Desktop Entry]\r\n"
      "Name = Mit  Leerraum \r\n"
      "Name[de]=Zeile\\neins\\stwo\\\\drei\\q\n"
      "Name=zweites Vorkommen\n"
      "kaputte Zeile\n"
      "=ohne Schluessel\n"
      "[Desktop Action neu]\n"
      "Name=Aktion\n");
  EXPECT_TRUE(datei.hatGruppe("Desktop Entry"));
  EXPECT_TRUE(datei.hatGruppe("Desktop Action neu"));
  EXPECT_FALSE(datei.hatGruppe("Vorher"));
  // Blanks around key and value are trimmed but inner runs are kept, and the first Name wins over
  // a later duplicate.
  EXPECT_EQ(datei.wert("Desktop Entry", "Name"), "Mit  Leerraum");
  EXPECT_EQ(datei.wert("Desktop Entry", "Name[de]"), "Zeile\neins two\\drei\\q");
  EXPECT_EQ(datei.wert("Desktop Action neu", "Name"), "Aktion");
  EXPECT_FALSE(datei.wert("Desktop Entry", "Vorher"));
  EXPECT_FALSE(datei.wert("Desktop Entry", "kaputte Zeile"));
}

TEST(DesktopEintragTest, SucheInVerzeichnissenUndUnterverzeichnissen) {
  DesktopBaum baum;
  baum.eintrag("system", "org.example.A.desktop", "Name=A\n");
  baum.eintrag("system", "kde4/dolphin.desktop", "Name=Dolphin\n");
  // "a-b-c-d" finds a-b/c-d.desktop, so any dash of an id may stand for a subdirectory separator.
  baum.eintrag("system", "a-b/c-d.desktop", "Name=Tief\n");
  baum.eintrag("system", "org.example.B.desktop", "Name=B System\n");
  // Directories are searched in the order home, flatpak, system, so an entry found earlier shadows
  // one found later; a hidden one in flatpak also removes C from system.
  baum.eintrag("home", "org.example.B.desktop", "Name=B Nutzer\n");      // the user's own shadows it
  baum.eintrag("flatpak", "org.example.C.desktop", "Name=C\nHidden=true\n");
  baum.eintrag("system", "org.example.C.desktop", "Name=C System\n");    // below a hidden one: gone
  // A file without a [Desktop Entry] group is still found, but as hidden and with no name.
  baum.datei("system", "applications/org.example.Kein.desktop", "Name=ohne Gruppe\n");
  baum.eintrag("system", "org.example.Leer.desktop", "Name=Leer\nName[de]=\n");
  // outside every data directory, reachable only through ".." parts
  baum.datei("share-x", "x.desktop", "[Desktop Entry]\nName=Draussen\n");
  // This subdirectory lets "x-..-..-..-share-x-x" start a path, yet the lookup must still yield
  // nothing for it.
  baum.eintrag("system", "x/y.desktop", "Name=Y\n");
  const auto dirs = baum.datenVerzeichnisse();

  struct Fall {
    std::string id;
    std::optional<std::string> name;  // nothing: no entry found
    bool versteckt = false;
  };
  const Fall faelle[] = {
      {"org.example.A", "A"},
      {"kde4-dolphin", "Dolphin"},
      {"a-b-c-d", "Tief"},
      {"org.example.B", "B Nutzer"},
      {"org.example.C", "C", true},
      {"org.example.Kein", std::nullopt, true},
      {"org.example.Leer", "Leer"},  // an empty Name[de] is no name
      {"org.example.Fehlt", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"../../share-x/x", std::nullopt},
      {"x-..-..-..-share-x-x", std::nullopt},
  };
  for (const auto& f : faelle) {
    // Locales are tried in order, so Name[de] is consulted; an empty localized value falls back to
    // plain Name.
    const auto eintrag = pulse::desktopEintragFinden(f.id, dirs, {"de_DE", "de"});
    // A row expects an entry when it gives a name or marks it hidden, because hidden entries still
    // come back with versteckt set.
    const bool gefunden = f.name || f.versteckt;
    ASSERT_EQ(eintrag.has_value(), gefunden) << f.id;
    if (!eintrag) continue;
    EXPECT_EQ(eintrag->name, f.name) << f.id;
    EXPECT_EQ(eintrag->versteckt, f.versteckt) << f.id;
  }
}

}  // namespace
}  // namespace zavren::test

#endif  // ZAVREN_MIT_PULSE
