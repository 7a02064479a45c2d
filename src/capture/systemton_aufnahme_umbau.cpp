// Keeping the capture session current: the default-output-device listener
// and the session's nominal-rate listeners with their debounced rebuild, the
// SIGUSR1 rebuild, the periodic exclusion check, and the rebuild itself with
// its gap start.
#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "capture/systemton_aufnahme.h"
#include "coreaudio/eigenschaften.h"
#include "output/ausgabe.h"

namespace zavren {

namespace {

using namespace std::chrono_literals;

constexpr auto kEntprellung = 300ms;        // a burst of device notifications, one rebuild
constexpr auto kAusschlussIntervall = 2s;   // how often new processes to leave out are looked for
constexpr auto kAusschlussSpielraum = 200ms;

}  // namespace

void SystemtonAufnahme::aenderungenVerfolgen() {
  std::weak_ptr<SystemtonAufnahme> schwach = weak_from_this();

  auto listener = std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
      [schwach](std::uint32_t, const AudioObjectPropertyAddress*) {
        if (auto aufnahme = schwach.lock()) aufnahme->geraetGeaendert();
      });
  auto adr = adresse(kAudioHardwarePropertyDefaultOutputDevice);
  const OSStatus status = hal.AudioObjectAddPropertyListenerBlock(systemObjekt, &adr, steuerQueue, listener);
  if (status == 0) {
    geraeteListener = listener;
  } else {
    // Capture goes on; it just will not follow a device change.
    Ausgabe::stderr(Ausgabe::warnung(
        "core_audio", CoreAudioFehler("AudioObjectAddPropertyListenerBlock(DefaultOutputDevice)", status).description()));
  }

  ausschlussTimer = dispatch::source_timer(steuerQueue, kAusschlussIntervall, kAusschlussIntervall,
                                           kAusschlussSpielraum, [schwach] {
                                             if (auto aufnahme = schwach.lock()) aufnahme->ausschluessePruefen();
                                           });
}

void SystemtonAufnahme::ratenListenerAnmelden(AudioObjectID objekt, const char* ort) {
  std::weak_ptr<SystemtonAufnahme> schwach = weak_from_this();
  auto listener = std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
      [schwach](std::uint32_t, const AudioObjectPropertyAddress*) {
        if (auto aufnahme = schwach.lock()) aufnahme->geraetGeaendert();
      });
  auto adr = adresse(kAudioDevicePropertyNominalSampleRate);
  const OSStatus status = hal.AudioObjectAddPropertyListenerBlock(objekt, &adr, steuerQueue, listener);
  if (status == 0) {
    ratenListener.push_back({objekt, ort, listener});
  } else {
    // The session runs on; it just will not follow a rate change told there.
    Ausgabe::stderr(Ausgabe::warnung(
        "core_audio",
        CoreAudioFehler("AudioObjectAddPropertyListenerBlock(" + std::string(ort) + ")", status).description()));
  }
}

void SystemtonAufnahme::ratenListenerAbmelden() {
  for (const RatenListener& l : ratenListener) {
    auto adr = adresse(kAudioDevicePropertyNominalSampleRate);
    const OSStatus status = hal.AudioObjectRemovePropertyListenerBlock(l.objekt, &adr, steuerQueue, l.block);
    if (status != 0)
      Ausgabe::stderr(Ausgabe::warnung(
          "core_audio",
          CoreAudioFehler("AudioObjectRemovePropertyListenerBlock(" + std::string(l.ort) + ")", status).description()));
  }
  ratenListener.clear();
}

void SystemtonAufnahme::geraetGeaendert() {
  if (beendet) return;
  if (umbau) dispatch::block_cancel(umbau);
  std::weak_ptr<SystemtonAufnahme> schwach = weak_from_this();
  umbau = dispatch::block_create([schwach] {
    if (auto aufnahme = schwach.lock()) aufnahme->umbauen(Anlass::geraet);
  });
  dispatch::after(kEntprellung, steuerQueue, umbau);
}

void SystemtonAufnahme::neuAufbauen() {
  std::weak_ptr<SystemtonAufnahme> schwach = weak_from_this();
  dispatch::async(steuerQueue, [schwach] {
    if (auto aufnahme = schwach.lock()) aufnahme->umbauen(Anlass::signal);
  });
}

void SystemtonAufnahme::ausschluessePruefen() {
  if (beendet || tapID == unbekanntesObjekt) return;
  auto neu = ausgeschlosseneProzessObjekte();
  if (!neu) {
    Ausgabe::stderr(Ausgabe::warnung("core_audio", "Ausschlüsse nicht prüfbar: " + neu.fehler().description()));
    return;
  }
  if (*neu == ausgeschlossen) return;
  // Both lists are ascending: when only processes went away, the running
  // tap still leaves out everything it must.
  if (std::includes(ausgeschlossen.begin(), ausgeschlossen.end(), neu->begin(), neu->end())) {
    ausgeschlossen = std::move(*neu);
    return;
  }
  umbauen(Anlass::ausschluss);
}

void SystemtonAufnahme::umbauen(Anlass anlass) {
  if (beendet) return;

  if (anlass == Anlass::geraet) {
    // Switched away and back, or to another rate and back, within the
    // debounce time: nothing to do. The same device at another rate than
    // the one the pump converts from is a change all the same. An unreadable
    // device or rate is no reason to keep a session that may be dead.
    auto geraet = leseWert<AudioObjectID>(hal, systemObjekt, kAudioHardwarePropertyDefaultOutputDevice, unbekanntesObjekt,
                                          "DefaultOutputDevice");
    if (geraet && *geraet == ausgabeGeraet) {
      auto rate = leseWert<double>(hal, aggregatID, kAudioDevicePropertyNominalSampleRate, 0.0,
                                   "NominalSampleRate(Aggregat)");
      if (rate && *rate == aktuelleRate) return;
      // The old session's last buffers came at the new rate; they date the
      // gap below.
      if (rate && *rate > 0) aktuelleRate = *rate;
    }
  }

  sitzungAbbauen();
  // What the old session delivered goes out before the gap.
  pumpe->leeren(false);

  // The gap starts just after the last sample of the old session. The
  // device is stopped, so nothing writes these ring values concurrently.
  std::optional<std::uint64_t> lueckeAbNanos;
  const std::uint64_t letzteHostzeit = zavren_ring_letzte_hostzeit(ring);
  if (letzteHostzeit != 0 && aktuelleRate > 0) {
    const double dauerNanos = static_cast<double>(zavren_ring_letzte_frames(ring)) / aktuelleRate * 1'000'000'000.0;
    lueckeAbNanos = hal.AudioConvertHostTimeToNanos(letzteHostzeit) + static_cast<std::uint64_t>(dauerNanos);
  }
  zavren_ring_zeiten_ruecksetzen(ring);

  Ergebnis<void> gebaut;
  try {
    gebaut = sitzungAufbauen(anlass, lueckeAbNanos);
  } catch (const std::exception& e) {
    gebaut = CoreAudioFehler("Neuaufbau", std::nullopt, "core_audio", e.what());
  }
  if (gebaut) return;

  // One failed rebuild ends capture; there is no retry.
  sitzungAbbauen();
  const CoreAudioFehler& fehler = gebaut.fehler();
  Ausgabe::stderr(Ausgabe::fehler(
      fehler.code, "Neuaufbau (" + std::string(anlassWort(anlass)) + "): " + fehler.description()));
  beendet = true;
  // Right away, not by way of the main queue: a signal that comes after the
  // failure must not take the exit code from it.
  if (beiAbbruch) beiAbbruch(2);
}

}  // namespace zavren
