// The end of capture: teardown, the leftover check and the final event.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "capture/systemton_aufnahme.h"
#include "coreaudio/eigenschaften.h"
#include "output/ausgabe.h"

namespace zavren {

namespace {

constexpr int kRestPruefungen = 40;               // at most 40 × 25 ms = 1 s
constexpr useconds_t kRestWarteMikros = 25'000;

bool diagnoseAn() {
  const char* wert = std::getenv("ZAVREN_AUDIO_DIAGNOSE");
  return wert != nullptr && std::strcmp(wert, "1") == 0;
}

}  // namespace

RestObjekte SystemtonAufnahme::restObjekte() { return zaehleRestObjekte(hal, aggregatUIDPraefix, erzeugteTapUIDs); }

void SystemtonAufnahme::beenden() {
  if (geraeteListener) {
    auto adr = adresse(kAudioHardwarePropertyDefaultOutputDevice);
    const OSStatus status =
        hal.AudioObjectRemovePropertyListenerBlock(systemObjekt, &adr, steuerQueue, geraeteListener);
    if (status != 0)
      Ausgabe::stderr(
          Ausgabe::warnung("core_audio", CoreAudioFehler("AudioObjectRemovePropertyListenerBlock", status).description()));
    geraeteListener.reset();
  }

  // Behind any rebuild already queued; rebuilds queued after this find
  // `beendet` set.
  RestObjekte rest;
  dispatch::sync(steuerQueue, [this, &rest] {
    beendet = true;
    if (umbau) {
      dispatch::block_cancel(umbau);
      umbau.reset();
    }
    if (ausschlussTimer) {
      dispatch::source_cancel(ausschlussTimer);
      ausschlussTimer.reset();
    }
    if (diagnoseAn()) {
      RestObjekte vorher = restObjekte();
      Ausgabe::stderr(JSON::objekt({{"art", JSON::text("diagnose")},
                                    {"vor_abbau_geraete", JSON::zahl(vorher.geraete)},
                                    {"vor_abbau_taps", JSON::zahl(vorher.taps)}}));
    }
    sitzungAbbauen();
    // The system may remove objects a little after the calls return.
    rest = restObjekte();
    for (int i = 0; i < kRestPruefungen && !rest.leer(); ++i) {
      ::usleep(kRestWarteMikros);
      rest = restObjekte();
    }
  });

  // The device is gone, so the ring no longer grows: every sample in it is
  // converted and written, and the last frame padded.
  pumpe->leeren(true);

  if (!rest.leer()) Ausgabe::stderr(Ausgabe::warnung("core_audio", restObjekteMeldung(rest)));
  Ausgabe::stderr(JSON::objekt({{"art", JSON::text("beendet")},
                                {"bytes", JSON::zahl(pumpe->geschriebeneBytes())},
                                {"rest_geraete", JSON::zahl(rest.geraete)},
                                {"rest_taps", JSON::zahl(rest.taps)}}));
}

}  // namespace zavren
