// The long-lived object behind `capture`: it owns the sample ring and the
// PCM pump for the life of the process and keeps one capture session at a
// time on the audio system — a private process tap of every process but the
// excluded ones, a private aggregate device around it, and an input
// procedure that mixes the tap's samples into the ring on the backend's
// input thread.
//
// It keeps the session current (a debounced rebuild when the default output
// device changes or the nominal rate of what the session records from
// changes, a rebuild per SIGUSR1, a rebuild when a process that must be left
// out appears) without a break in the output timeline: the pump
// fills the gap between two sessions with silence. At the end it tears the
// session down, verifies that nothing of it is left on the system, and
// reports the bytes written.
//
// Threads: every build, rebuild and teardown runs on the control queue
// "zavren-audio.steuerung", so the session fields are touched there only;
// the input procedure sees nothing but the ring; the pump runs on its own
// queue and never waits on the control queue. Callbacks handed to the
// platform or to queues hold the object weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "capture/anlass.h"
#include "capture/rest_objekte.h"
#include "coreaudio/audio_hal.h"
#include "coreaudio/core_audio_fehler.h"
#include "coreaudio/prozess_identitaet.h"
#include "lifecycle/dispatch.h"
#include "pcm/pcm_pumpe.h"
#include "pcm/zavren_ring.h"
#include "permission/systemton_berechtigung.h"

namespace zavren {

class SystemtonAufnahme : public std::enable_shared_from_this<SystemtonAufnahme> {
 public:
  using AbbruchFn = std::function<void(std::int32_t code)>;

  // Creates the control queue, the ring (524288 samples) and the pump at
  // `zielRate`. Fails with ort "zavren_ring_neu" and the hint "Speicher für
  // Ringpuffer nicht verfügbar" when the ring cannot be allocated.
  // `beiAbbruch` is called when capture cannot go on, on the control queue
  // or the pump's queue, and must return at once: 2 after an error, 0 when
  // the pump ended because its reader went away.
  // `pcmFd` is where the frames go (standard output in the tool). `hal` and
  // `identitaet` are the platform's seams, chosen by the runner; they
  // outlive the capture.
  static Ergebnis<std::shared_ptr<SystemtonAufnahme>> erzeugen(AudioHAL& hal, ProzessIdentitaet& identitaet,
                                                               std::int64_t zielRate,
                                                               std::vector<pid_t> ignoriertePIDs,
                                                               std::vector<std::string> ignoriertePraefixe,
                                                               SystemtonBerechtigung berechtigung,
                                                               AbbruchFn beiAbbruch, int pcmFd = 1);

  // Frees the ring; beenden() must have run when a session was started.
  ~SystemtonAufnahme();
  SystemtonAufnahme(const SystemtonAufnahme&) = delete;
  SystemtonAufnahme& operator=(const SystemtonAufnahme&) = delete;

  // Once, on the main thread: builds the first session, registers the
  // device listener and the exclusion timer, starts the pump. Fails with the
  // first build's error, leaving nothing behind.
  //
  // `sobaldSieLaeuft` runs once the first session runs and before anything
  // can announce it (neither the pump nor a rebuild has run yet), on the
  // control queue while the caller waits: what a host may use as soon as it
  // reads "bereit" must be in place by then. It does not run when the start
  // fails.
  Ergebnis<void> starten(const std::function<void()>& sobaldSieLaeuft = {});

  // SIGUSR1: queues one rebuild on the control queue; returns at once.
  void neuAufbauen();

  // Once, on the main thread, as the lifecycle's clean-up: removes the
  // listener, stops every rebuild trigger, tears the session down, counts
  // what is left (waiting up to 1 s for the system to remove it), drains and
  // ends the pump, and writes the final "beendet" event.
  void beenden();

 private:
  SystemtonAufnahme(AudioHAL& hal, ProzessIdentitaet& identitaet, std::vector<pid_t> ignoriertePIDs,
                    std::vector<std::string> ignoriertePraefixe, SystemtonBerechtigung berechtigung,
                    AbbruchFn beiAbbruch);

  // Control queue only.
  Ergebnis<void> sitzungAufbauen(Anlass anlass, std::optional<std::uint64_t> lueckeAbNanos);
  void sitzungAbbauen();
  void aenderungenVerfolgen();
  void ratenListenerAnmelden(AudioObjectID objekt, const char* ort);
  void ratenListenerAbmelden();
  void geraetGeaendert();
  void ausschluessePruefen();
  void umbauen(Anlass anlass);
  RestObjekte restObjekte();
  Ergebnis<std::vector<AudioObjectID>> ausgeschlosseneProzessObjekte() const;

  AudioHAL& hal;
  ProzessIdentitaet& identitaet;
  dispatch::queue_t steuerQueue;
  ZavrenRing* ring = nullptr;
  std::shared_ptr<PCMPumpe> pumpe;
  std::vector<pid_t> ignoriertePIDs;
  std::vector<std::string> ignoriertePraefixe;
  SystemtonBerechtigung berechtigung;
  AbbruchFn beiAbbruch;
  AudioObjectID tapID = kAudioObjectUnknown;
  AudioObjectID aggregatID = kAudioObjectUnknown;
  AudioDeviceIOProcID ioProc = nullptr;
  bool ioLaeuft = false;
  double aktuelleRate = 0;
  AudioObjectID ausgabeGeraet = kAudioObjectUnknown;
  std::vector<AudioObjectID> ausgeschlossen;
  dispatch::work_item_t umbau;
  dispatch::source_t ausschlussTimer;
  bool beendet = false;
  std::set<std::string> erzeugteTapUIDs;
  std::string aggregatUIDPraefix;
  AudioObjectPropertyListenerBlock geraeteListener;

  // The nominal-rate listeners of the current session, on its aggregate
  // device and on the output device it records; they come and go with the
  // session. `ort` names the object in warnings.
  struct RatenListener {
    AudioObjectID objekt;
    const char* ort;
    AudioObjectPropertyListenerBlock block;
  };
  std::vector<RatenListener> ratenListener;
};

}  // namespace zavren
