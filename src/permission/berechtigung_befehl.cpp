// Placeholder until the command is built.
#include "permission/berechtigung_befehl.h"

#include "cli/start_fehler.h"

namespace zavren {
void berechtigungAusfuehren(bool) {
  startFehlschlag(CoreAudioFehler("berechtigung", std::nullopt, "core_audio", "noch nicht gebaut"), 2);
}
}  // namespace zavren
