// The key file format of the Linux desktop, shared by desktop entries
// (*.desktop) and a Flatpak sandbox's /.flatpak-info: "[Group]" lines, then
// "Key=Value" lines (blanks around '=' allowed, '#' starts a comment line).
// Values are unescaped (\s \n \t \r \\); the first of repeated keys counts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zavren::pulse {

class DesktopSchluesseldatei {
 public:
  static DesktopSchluesseldatei lesen(std::string_view text);

  bool hatGruppe(std::string_view gruppe) const;
  // The value of `schluessel` (a localised key with its "[lang]") in `gruppe`.
  std::optional<std::string> wert(std::string_view gruppe, std::string_view schluessel) const;

 private:
  struct Eintrag {
    std::string gruppe;
    std::string schluessel;
    std::string wert;
  };
  std::vector<std::string> gruppen_;
  std::vector<Eintrag> eintraege_;
};

}  // namespace zavren::pulse
