// Placeholder until the command is built.
#include "watch/watch_befehl.h"

#include "cli/start_fehler.h"

namespace zavren {
void watchAusfuehren(std::int64_t, const std::vector<pid_t>&, const std::vector<std::string>&) {
  startFehlschlag(CoreAudioFehler("watch", std::nullopt, "core_audio", "noch nicht gebaut"), 2);
}
}  // namespace zavren
