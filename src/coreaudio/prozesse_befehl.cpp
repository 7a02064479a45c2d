// Placeholder until the command is built.
#include "coreaudio/prozesse_befehl.h"

#include "cli/start_fehler.h"

namespace zavren {
void prozesseAusfuehren() {
  startFehlschlag(CoreAudioFehler("prozesse", std::nullopt, "core_audio", "noch nicht gebaut"), 2);
}
}  // namespace zavren
