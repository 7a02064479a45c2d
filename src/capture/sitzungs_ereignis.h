// The event that announces a capture session once its first data reaches
// the pump: "bereit" for the first session, "geraet_gewechselt" after a
// device change, "neu_aufgebaut" with its "grund" after SIGUSR1 or a new
// exclusion. The time of the first sample is only known to the pump, so the
// event is prepared at build time and completed there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/anlass.h"
#include "output/json.h"

namespace zavren {

// "art" (and "grund"), "quelle_rate", "kanaele", "berechtigung".
JSON::Objekt sitzungsEreignis(Anlass anlass, double quellRate, std::uint32_t kanaele,
                              const std::string& berechtigungWort);

// The prepared fields followed by "erstes_sample_ms" (null when absent).
JSON sitzungsEreignisMitErstemSample(JSON::Objekt felder, std::optional<std::int64_t> erstesSampleMs);

}  // namespace zavren
