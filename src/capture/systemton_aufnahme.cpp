// Construction, start, and the build and teardown of one capture session.
#include "capture/systemton_aufnahme.h"

#include <utility>

#include "capture/ausgeschlossene_prozess_objekte.h"
#include "capture/sitzung_beschreibung.h"
#include "capture/sitzungs_ereignis.h"
#include "capture/uuid.h"
#include "cli/haupt_bundle.h"
#include "coreaudio/eigenschaften.h"
#include "output/ausgabe.h"

namespace zavren {

namespace {

// The identifier comes only from the embedded property list (a test makes
// sure the build always carries it).
std::string uidPraefix() {
  const auto& kennung = hauptBundleKennung();
  return kennung.value_or(std::string()) + ".";
}

}  // namespace

SystemtonAufnahme::SystemtonAufnahme(AudioHAL& hal_, ProzessIdentitaet& identitaet_, std::vector<pid_t> pids,
                                     std::vector<std::string> praefixe, SystemtonBerechtigung berechtigung_,
                                     AbbruchFn beiAbbruch_)
    : hal(hal_),
      identitaet(identitaet_),
      steuerQueue(dispatch::queue_create("zavren-audio.steuerung")),
      ignoriertePIDs(std::move(pids)),
      ignoriertePraefixe(std::move(praefixe)),
      berechtigung(berechtigung_),
      beiAbbruch(std::move(beiAbbruch_)),
      aggregatUIDPraefix(uidPraefix()) {}

Ergebnis<std::shared_ptr<SystemtonAufnahme>> SystemtonAufnahme::erzeugen(
    AudioHAL& hal, ProzessIdentitaet& identitaet, std::int64_t zielRate, std::vector<pid_t> ignoriertePIDs, std::vector<std::string> ignoriertePraefixe,
    SystemtonBerechtigung berechtigung, AbbruchFn beiAbbruch, int pcmFd) {
  std::shared_ptr<SystemtonAufnahme> aufnahme(
      new SystemtonAufnahme(hal, identitaet, std::move(ignoriertePIDs), std::move(ignoriertePraefixe), berechtigung,
                            beiAbbruch));

  aufnahme->ring = zavren_ring_neu(ZAVREN_RING_KAPAZITAET);
  if (aufnahme->ring == nullptr)
    return CoreAudioFehler("zavren_ring_neu", std::nullopt, "core_audio", "Speicher für Ringpuffer nicht verfügbar");

  aufnahme->pumpe = PCMPumpe::erzeugen(hal, aufnahme->ring, zielRate, pcmFd);

  // Holds only the entry's callback, never the session: the pump may end
  // while the session is being torn down. Called right here, on the pump's
  // queue: the request counts from this moment (a signal that follows must
  // not win), and the callback returns at once, so the pump's queue never
  // waits on the lifecycle's clean-up.
  aufnahme->pumpe->setzeBeiAbbruch([beiAbbruch](std::optional<CoreAudioFehler> fehler) {
    if (fehler) Ausgabe::stderr(Ausgabe::fehler(fehler->code, fehler->description()));
    if (beiAbbruch) beiAbbruch(fehler ? 2 : 0);
  });
  return aufnahme;
}

SystemtonAufnahme::~SystemtonAufnahme() {
  // The ring may go only when nothing reads it any more: a pump still held
  // elsewhere (a timer tick in flight) would read freed memory, so in that
  // case the ring is left to the process's end.
  std::weak_ptr<PCMPumpe> nochDa = pumpe;
  pumpe.reset();
  if (nochDa.expired()) zavren_ring_frei(ring);
}

Ergebnis<void> SystemtonAufnahme::starten(const std::function<void()>& sobaldSieLaeuft) {
  Ergebnis<void> ergebnis;
  dispatch::sync(steuerQueue, [this, &ergebnis, &sobaldSieLaeuft] {
    ergebnis = sitzungAufbauen(Anlass::beginn, std::nullopt);
    if (!ergebnis) {
      sitzungAbbauen();
      return;
    }
    // The session's samples wait in the ring: only the pump's first run, or
    // the drain of a rebuild that the triggers below could start, announces
    // the session.
    if (sobaldSieLaeuft) sobaldSieLaeuft();
    aenderungenVerfolgen();
  });
  if (!ergebnis) return ergebnis;
  pumpe->starten();
  return {};
}

Ergebnis<std::vector<AudioObjectID>> SystemtonAufnahme::ausgeschlosseneProzessObjekte() const {
  return zavren::ausgeschlosseneProzessObjekte(hal, identitaet, ignoriertePIDs, ignoriertePraefixe);
}

Ergebnis<void> SystemtonAufnahme::sitzungAufbauen(Anlass anlass, std::optional<std::uint64_t> lueckeAbNanos) {
  // The device the session is built for.
  auto geraet = leseWert<AudioObjectID>(hal, systemObjekt, kAudioHardwarePropertyDefaultOutputDevice, unbekanntesObjekt,
                                        "DefaultOutputDevice");
  if (!geraet) return geraet.fehler();
  if (*geraet == unbekanntesObjekt)
    return CoreAudioFehler("DefaultOutputDevice", std::nullopt, "core_audio", "kein Standard-Ausgabegerät");

  // The tap of every process but the excluded ones.
  auto liste = ausgeschlosseneProzessObjekte();
  if (!liste) return liste.fehler();
  const std::string tapUUID = neueUUID();
  AudioObjectID neuerTap = unbekanntesObjekt;
  const OSStatus tapStatus = hal.AudioHardwareCreateProcessTap(tapBeschreibung(*liste, tapUUID), &neuerTap);
  if (tapStatus != 0 || neuerTap == unbekanntesObjekt) {
    // A refused consent shows either as '!hog' or as a tap the system will
    // not create; asking the consent service again tells the two apart.
    if (tapStatus == kAudioDevicePermissionsError || systemtonBerechtigung() == SystemtonBerechtigung::verweigert)
      return CoreAudioFehler("AudioHardwareCreateProcessTap", tapStatus, "keine_berechtigung",
                             "Systemaudio-Aufnahme ist nicht erlaubt");
    return CoreAudioFehler("AudioHardwareCreateProcessTap", tapStatus);
  }

  // Recorded at once, so that a later failure still tears the tap down
  // and the leftover check recognises it.
  tapID = neuerTap;
  erzeugteTapUIDs.insert(tapUUID);  // neueUUID() is upper-case already
  ausgeschlossen = std::move(*liste);
  ausgabeGeraet = *geraet;

  // The only format the real-time mix understands.
  auto format = leseWert<AudioStreamBasicDescription>(hal, tapID, kAudioTapPropertyFormat, AudioStreamBasicDescription{},
                                                      "TapFormat");
  if (!format) return format.fehler();
  if (auto passt = pruefeTapFormat(*format); !passt) return passt;

  // The private aggregate device whose only input is the tap.
  AudioObjectID neuesAggregat = unbekanntesObjekt;
  const AudioAggregateDeviceDescription beschreibung = aggregatBeschreibung(aggregatUIDPraefix + neueUUID(), tapUUID);
  if (auto ok = pruefe(hal.AudioHardwareCreateAggregateDevice(beschreibung, &neuesAggregat),
                       [] { return "AudioHardwareCreateAggregateDevice"; });
      !ok)
    return ok;
  if (neuesAggregat == unbekanntesObjekt)
    return CoreAudioFehler("AudioHardwareCreateAggregateDevice", std::nullopt, "core_audio",
                           "kein Gerät zurückgegeben");
  aggregatID = neuesAggregat;

  // A change of the rate the session records at needs a rebuild as much as
  // a change of the device does. The aggregate device reports it where it
  // follows its output device; some backends report it only on the output
  // device. Registered before the rate is read, so that no change after the
  // read goes unnoticed; the rebuild compares the rates and skips itself
  // when nothing changed.
  ratenListenerAnmelden(aggregatID, "NominalSampleRate(Aggregat)");
  ratenListenerAnmelden(ausgabeGeraet, "NominalSampleRate(Ausgabegeraet)");

  // The rate the pump converts from, and that dates the next gap.
  auto rate = leseWert<double>(hal, aggregatID, kAudioDevicePropertyNominalSampleRate, 0.0, "NominalSampleRate(Aggregat)");
  if (!rate) return rate.fehler();
  aktuelleRate = *rate;

  // The session event waits in the pump until the first data arrives.
  JSON::Objekt ereignis = sitzungsEreignis(anlass, *rate, format->mChannelsPerFrame, wort(berechtigung));
  auto konfiguriert = pumpe->konfigurieren(*rate, lueckeAbNanos, [ereignis](std::optional<std::int64_t> erstesMs) {
    Ausgabe::stderr(sitzungsEreignisMitErstemSample(ereignis, erstesMs));
  });
  if (!konfiguriert) return konfiguriert;

  // The real-time input procedure. It is given the ring and nothing
  // else; no dispatch queue, so it runs on the device's own I/O thread.
  ZavrenRing* zielRing = ring;
  AudioDeviceIOProcID neueProc = nullptr;
  auto ioBlock = [zielRing](const AudioTimeStamp*, const AudioBufferList* eingabe, const AudioTimeStamp* eingabeZeit,
                            AudioBufferList*, const AudioTimeStamp*) {
    zavren_ring_eingabe(zielRing, eingabe, eingabeZeit);
  };
  if (auto ok = pruefe(hal.AudioDeviceCreateIOProcIDWithBlock(&neueProc, aggregatID, nullptr, ioBlock),
                       [] { return "AudioDeviceCreateIOProcIDWithBlock"; });
      !ok)
    return ok;
  if (neueProc == nullptr)
    return CoreAudioFehler("AudioDeviceCreateIOProcIDWithBlock", std::nullopt, "core_audio", "keine IOProc-ID");
  ioProc = neueProc;

  if (auto ok = pruefe(hal.AudioDeviceStart(aggregatID, ioProc), [] { return "AudioDeviceStart"; }); !ok)
    return ok;
  ioLaeuft = true;
  return {};
}

void SystemtonAufnahme::sitzungAbbauen() {
  auto warnen = [](const char* ort, OSStatus status) {
    if (status != 0) Ausgabe::stderr(Ausgabe::warnung("core_audio", CoreAudioFehler(ort, status).description()));
  };

  // The rate listeners go while their objects still exist. The input
  // procedure stops before the device goes, and the device, which uses the
  // tap, goes before the tap.
  ratenListenerAbmelden();
  if (ioProc != nullptr && aggregatID != unbekanntesObjekt) {
    if (ioLaeuft) warnen("AudioDeviceStop", hal.AudioDeviceStop(aggregatID, ioProc));
    warnen("AudioDeviceDestroyIOProcID", hal.AudioDeviceDestroyIOProcID(aggregatID, ioProc));
  }
  ioLaeuft = false;
  ioProc = nullptr;
  if (aggregatID != unbekanntesObjekt) {
    warnen("AudioHardwareDestroyAggregateDevice", hal.AudioHardwareDestroyAggregateDevice(aggregatID));
    aggregatID = unbekanntesObjekt;
  }
  if (tapID != unbekanntesObjekt) {
    warnen("AudioHardwareDestroyProcessTap", hal.AudioHardwareDestroyProcessTap(tapID));
    tapID = unbekanntesObjekt;
  }
}

}  // namespace zavren
