// The desktop entry (*.desktop file) of a desktop id, looked up in the XDG
// data directories as the desktop does: <dir>/applications/<id>.desktop,
// where each '-' of the id may also stand for a subdirectory
// ("kde4-foo" is also applications/kde4/foo.desktop). The first directory in
// priority order that holds the id decides, even when its entry is hidden:
// that is how a user deletes a system-wide entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zavren::pulse {

struct DesktopEintrag {
  std::string pfad;
  // Hidden=true, or a file that is no desktop entry: the application counts
  // as not installed.
  bool versteckt = false;
  // Name in the first of the given localised keys the entry has, else Name.
  std::optional<std::string> name;
};

// Nothing when no directory holds the id, or the id cannot name a file
// (empty, starting with '.', holding '/' or a NUL byte).
std::optional<DesktopEintrag> desktopEintragFinden(const std::string& id,
                                                   const std::vector<std::string>& datenVerzeichnisse,
                                                   const std::vector<std::string>& sprachSchluessel);

}  // namespace zavren::pulse
