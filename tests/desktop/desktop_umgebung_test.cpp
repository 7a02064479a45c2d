// Where desktop entries are looked for and in which language their names
// are taken, from the user's environment.
#if defined(ZAVREN_MIT_PULSE)

#include "plattform/linux/desktop_umgebung.h"

#include <gtest/gtest.h>

#include <map>

namespace zavren::test {
namespace {

using Werte = std::map<std::string, std::string>;
using Liste = std::vector<std::string>;

// Captures `werte` by reference, so the returned lookup is usable only while that map lives; each
// test passes it straight into the function under test, where the map still exists. A name missing
// from the map gives nullptr, while a name mapped to "" is present with an empty value.
pulse::Umgebung umgebung(const Werte& werte) {
  return [&werte](const char* name) -> const char* {
    auto it = werte.find(name);
    return it == werte.end() ? nullptr : it->second.c_str();
  };
}

// Each case pairs an environment with the expected search order: the data home first, then its
// flatpak/exports/share, then the system export unless XDG_DATA_DIRS already lists it, then the
// data directories; with no HOME and an empty XDG_DATA_DIRS only the system export and
// /usr/local/share, /usr/share remain.
TEST(DesktopUmgebungTest, DatenVerzeichnisseMitDenFlatpakExporten) {
  const std::pair<Werte, Liste> faelle[] = {
      {{{"HOME", "/home/u"}},
       {"/home/u/.local/share", "/home/u/.local/share/flatpak/exports/share", "/var/lib/flatpak/exports/share",
        "/usr/local/share", "/usr/share"}},
      // the desktop's Flatpak set-up already placed the system export: it keeps its place
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_DATA_DIRS", "/a:/var/lib/flatpak/exports/share:/b"}},
       {"/d", "/d/flatpak/exports/share", "/a", "/var/lib/flatpak/exports/share", "/b"}},
      // relative entries count as unset, trailing '/' and repeats go
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relativ"}, {"XDG_DATA_DIRS", "rel:/x/:/x::/y"}},
       {"/home/u/.local/share", "/home/u/.local/share/flatpak/exports/share", "/var/lib/flatpak/exports/share",
        "/x", "/y"}},
      {{{"XDG_DATA_DIRS", ""}}, {"/var/lib/flatpak/exports/share", "/usr/local/share", "/usr/share"}},
  };
  for (const auto& [werte, liste] : faelle) EXPECT_EQ(pulse::xdgDatenVerzeichnisse(umgebung(werte)), liste);
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG; an empty LC_ALL counts as unset, so the
// second case falls through to fr_FR, and no variable at all gives "".
TEST(DesktopUmgebungTest, SpracheUndIhreSchluessel) {
  const std::pair<Werte, std::string> sprachen[] = {
      {{{"LC_ALL", "de_AT.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "en_US"}}, "de_AT.UTF-8"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "en_US"}}, "fr_FR"},
      {{{"LANG", "en_US"}}, "en_US"},
      {{}, ""},
  };
  for (const auto& [werte, sprache] : sprachen) EXPECT_EQ(pulse::spracheAusUmgebung(umgebung(werte)), sprache);

  // The encoding after '.' is dropped and an '@' modifier kept, giving
  // language_territory@modifier, language_territory, language@modifier, language in that order; C,
  // POSIX and "" give no keys.
  const std::pair<std::string, Liste> schluessel[] = {
      {"de_AT.UTF-8@euro", {"de_AT@euro", "de_AT", "de@euro", "de"}},
      {"sr_RS@latin", {"sr_RS@latin", "sr_RS", "sr@latin", "sr"}},
      {"de_DE.UTF-8", {"de_DE", "de"}},
      {"ca@valencia", {"ca@valencia", "ca"}},
      {"fr", {"fr"}},
      {"C.UTF-8", {}},
      {"POSIX", {}},
      {"", {}},
  };
  // Streaming the locale names the failing input in the message.
  for (const auto& [locale, liste] : schluessel) EXPECT_EQ(pulse::sprachSchluessel(locale), liste) << locale;
}

}  // namespace
}  // namespace zavren::test

#endif  // ZAVREN_MIT_PULSE
