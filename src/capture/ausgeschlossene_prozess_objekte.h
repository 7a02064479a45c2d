// The process objects a capture tap leaves out: those of the ignored pids,
// those of every descendant of an ignored pid, and those whose bundle
// identifier begins with an ignored prefix. The tool's own process is not
// added here.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "coreaudio/audio_hal.h"
#include "coreaudio/core_audio_fehler.h"
#include "coreaudio/prozess_identitaet.h"

namespace zavren {

// Ascending, without duplicates. A pid without an audio process object adds
// nothing; processes without a bundle identifier never match a prefix (an
// exact, case-sensitive prefix test). An audio process whose chain of
// parents reaches an ignored pid is left out with it (abstammung.h: the walk
// stops at pid 1 and 0, so ignoring those takes no descendants along). The
// audio-process snapshot is taken only when there are prefixes or ignored
// pids from 2 up. The first failing read ends it.
Ergebnis<std::vector<AudioObjectID>> ausgeschlosseneProzessObjekte(AudioHAL& hal, ProzessIdentitaet& identitaet,
                                                                  const std::vector<pid_t>& ignoriertePIDs,
                                                                  const std::vector<std::string>& ignoriertePraefixe);

}  // namespace zavren
