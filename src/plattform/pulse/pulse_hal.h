// The audio seam on a Linux sound server spoken to through the PulseAudio
// protocol (PulseAudio itself, or PipeWire's pipewire-pulse), with
// libpulse's asynchronous API. docs/linux.md gives the whole mapping; in
// short:
// - process objects: one per owner process of the server's clients and
//   streams (pulse_verzeichnis.h); 'piri' an uncorked recording of a source
//   that is no monitor, 'piro' an uncorked playback stream, 'pbid' the
//   desktop application id;
// - devices: the sinks (UID = sink name, 'nsrt' = its rate) and this
//   backend's aggregate devices; 'dOut' = the server's default sink;
// - a process tap records the default sink's monitor while nothing
//   excluded plays there, else one recording per included playback stream,
//   and nothing while nothing included plays (pulse_aufnahme.h); an
//   aggregate device over it runs input procedures at the pace of the
//   recordings' data, on the main loop's thread where the data arrives, or
//   at the pace of real time on a thread of their own while there is none
//   (pulse_io_faden.h);
// - taps and aggregate devices stay listed after their destruction until
//   the server has confirmed that each of their recordings is gone;
// - the default sink comes with the first mirror; after that pipewire-pulse
//   is asked for it on a fresh connection whenever it may have changed
//   (pulse_standard_nachfrage.h), PulseAudio on the mirroring one;
// - a lost server is a change of the default output device; while it comes
//   back (up to 3 s after the loss) calls that need it wait, after that
//   they answer 'stop' until it is back.
//
// Thread-safe. Lock order: the start lock, the main loop's lock, then the
// state mutex; a thread holding the state mutex never takes the loop's
// lock. Listener blocks never run under any of them; an input procedure's
// block runs under the loop's lock when the loop hands it data, which is
// safe because a block may call nothing of the seam but the host clock (the
// start, stop and destroy calls it might make are answered in front of the
// backend, coreaudio/pruefende_hal.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coreaudio/audio_hal.h"
#include "coreaudio/listener_register.h"
#include "coreaudio/prozedur_tabelle.h"
#include "plattform/pulse/pulse_aufnahme.h"
#include "plattform/pulse/pulse_io_faden.h"
#include "plattform/pulse/pulse_standard_nachfrage.h"
#include "plattform/pulse/pulse_verbindung.h"
#include "plattform/pulse/pulse_verzeichnis.h"

namespace zavren::pulse {

class PulseHAL final : public AudioHAL, private PulseVerbindung::Beobachter {
 public:
  // The desktop application id of a host process, or none.
  using AppIDVon = std::function<std::optional<std::string>(pid_t)>;

  // Connects and mirrors the server's state; null when no server has
  // answered within `frist` (nothing is left running then). `server` empty:
  // the usual client rules choose the server.
  static std::shared_ptr<PulseHAL> verbinden(std::chrono::milliseconds frist, AppIDVon appIDVon,
                                             std::string server = {});
  ~PulseHAL() override;

  OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                          std::uint32_t inQualifierDataSize, const void* inQualifierData,
                                          std::uint32_t* outDataSize) override;
  OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                      std::uint32_t inQualifierDataSize, const void* inQualifierData,
                                      std::uint32_t* ioDataSize, void* outData) override;
  OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                               const dispatch::queue_t& inDispatchQueue,
                                               const AudioObjectPropertyListenerBlock& inListener) override;
  OSStatus AudioObjectRemovePropertyListenerBlock(AudioObjectID inObjectID,
                                                  const AudioObjectPropertyAddress* inAddress,
                                                  const dispatch::queue_t& inDispatchQueue,
                                                  const AudioObjectPropertyListenerBlock& inListener) override;
  OSStatus AudioHardwareCreateProcessTap(const CATapDescription& inDescription, AudioObjectID* outTapID) override;
  OSStatus AudioHardwareDestroyProcessTap(AudioObjectID inTapID) override;
  OSStatus AudioHardwareCreateAggregateDevice(const AudioAggregateDeviceDescription& inDescription,
                                              AudioObjectID* outDeviceID) override;
  OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID inDeviceID) override;
  OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* outIOProcID, AudioObjectID inDevice,
                                              const dispatch::queue_t& inDispatchQueue,
                                              AudioDeviceIOBlock inIOBlock) override;
  OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) override;
  OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) override;
  OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) override;
  std::uint64_t AudioGetCurrentHostTime() override;
  std::uint64_t AudioConvertHostTimeToNanos(std::uint64_t inHostTime) override;

  explicit PulseHAL(AppIDVon appIDVon);  // use `verbinden`

 private:
  struct TapObjekt {
    std::string uid;
    CATapDescription beschreibung;
    AufnahmeZiel ziel;
    std::uint64_t generation = 0;  // of the connection whose sink it records
    bool zerstoert = false;
    int offen = 0;                 // its recordings the server still has
  };
  struct AggregatObjekt {
    std::string uid;
    AudioAggregateDeviceDescription beschreibung;
    AudioObjectID tap = kAudioObjectUnknown;
    double rate = 48000.0;
    bool zerstoert = false;
    int offen = 0;
  };
  using Zustellung = ListenerRegister::Zustellung;
  // The lists whose change listeners hear about, before a change.
  struct Stand {
    AudioObjectID standard;
    std::vector<AudioObjectID> prozesse;
    std::vector<AudioObjectID> geraete;
    std::vector<AudioObjectID> taps;
  };
  struct Lauf {
    std::shared_ptr<PulseAufnahme> aufnahme;
    AudioObjectID tap;
  };
  enum class Art { keins, system, prozess, sink, aggregat, tap };
  class Sicht;  // the state as the property dispatch sees it (pulse_hal_lesen.cpp)

  // ---- the server (pulse_hal_server.cpp), on the loop's thread ----
  void verbunden(pa_context* kontext, std::uint64_t generation) override;
  void verloren() override;
  void versuchGescheitert() override;
  bool takt() override;
  static void ereignis(pa_context* c, pa_subscription_event_type_t t, std::uint32_t index, void* selbst);
  static void serverInfo(pa_context* c, const pa_server_info* i, void* selbst);
  static void clientInfo(pa_context* c, const pa_client_info* i, int eol, void* selbst);
  static void sinkInfo(pa_context* c, const pa_sink_info* i, int eol, void* selbst);
  static void quellenInfo(pa_context* c, const pa_source_info* i, int eol, void* selbst);
  static void sinkInputInfo(pa_context* c, const pa_sink_input_info* i, int eol, void* selbst);
  static void sourceOutputInfo(pa_context* c, const pa_source_output_info* i, int eol, void* selbst);
  // The replies to the first mirror's requests: handed to the updates
  // above, and each list counts once it is complete. Replies to what an
  // event or the tick asks for never count, or a mirror could be taken as
  // whole while one of its lists is still on its way.
  template <auto Aktualisieren, class Info>
  static void ersteListe(pa_context* c, const Info* i, int eol, void* selbst);
  static void ersteServerInfo(pa_context* c, const pa_server_info* i, void* selbst);
  // One list of the first mirror is complete.
  void listeFertig(pa_context* c);
  // The server tells that its defaults changed: PulseAudio is asked on
  // `kontext`, pipewire-pulse on a fresh connection, as its older ones may
  // go on naming the old default sink.
  void standardErfragen(pa_context* kontext);
  // Something that comes with a new default sink happened (a sink changed,
  // a stream moved): pipewire-pulse is asked on a fresh connection, since
  // its own event for the new default does not always come.
  void standardVielleichtNeu();
  // Runs `aenderung` on the mirror under the state mutex and tells the
  // listeners what changed.
  template <class Aenderung>
  void spiegeln(Aenderung&& aenderung);
  // Brings every running tap's recordings up to date.
  void stroemeAbgleichen();
  // What a tap is to record now (takes the state mutex).
  AufnahmeWunsch gewuenscht(AudioObjectID tap);
  void offenZaehlen(AudioObjectID tap, AudioObjectID aggregat, int schritt);

  // ---- state, with the mutex held (pulse_hal_lesen.cpp) ----
  Stand standNehmen() const;
  void vergleichen(const Stand& vorher, std::vector<Zustellung>& aus) const;
  // 0 once the server's state is mirrored; waits while a lost server may
  // still come back; else 'stop'.
  OSStatus serverAbwarten(std::unique_lock<std::mutex>& sperre);
  Art artVon(AudioObjectID objekt) const;
  std::vector<AudioObjectID> geraeteListe() const;
  std::vector<AudioObjectID> tapListe() const;
  OSStatus lesen(std::unique_lock<std::mutex>& sperre, bool nurGroesse, AudioObjectID objekt,
                 const AudioObjectPropertyAddress& adresse, std::uint32_t qualifierGroesse, const void* qualifier,
                 std::uint32_t* groesse, void* ziel);
  std::optional<std::string> bundleVon(std::unique_lock<std::mutex>& sperre, const ProzessAnsicht& p);

  // ---- input procedures (pulse_hal_geraete.cpp) ----
  OSStatus procVonGeraet(AudioObjectID geraet, AudioDeviceIOProcID id, std::shared_ptr<PulseIOFaden>& proc) const;
  // Stops the procedure and closes its recordings.
  void procAnhalten(AudioDeviceIOProcID id, const std::shared_ptr<PulseIOFaden>& proc);
  // Closes the recordings of a procedure that does not run (start lock held).
  void aufnahmeSchliessen(AudioDeviceIOProcID id);

  const AppIDVon appIDVon_;
  // Serialises starting and stopping input procedures (taken before the
  // loop's lock and the state mutex).
  std::mutex startStopp_;
  std::unique_ptr<PulseVerbindung> verbindung_;

  // Guarded by the loop's lock.
  std::unique_ptr<PulseStandardNachfrage> nachfrage_;
  bool pipewire_ = false;  // the server is pipewire-pulse (by the name it gives)
  std::map<AudioDeviceIOProcID, Lauf> laufend_;
  std::vector<std::shared_ptr<PulseAufnahme>> schliessend_;
  int ausstehendeListen_ = 0;
  std::uint64_t naechstesLesen_ = 0;  // monotonic µs: the playback streams are read anew then

  // Guarded by mutex_.
  mutable std::mutex mutex_;
  std::condition_variable synchronWecker_;
  PulseVerzeichnis verzeichnis_;
  // The ready context whose state is mirrored: only compared, never called
  // (it belongs to the loop's thread).
  pa_context* kontext_ = nullptr;
  std::uint64_t generation_ = 0;
  bool synchron_ = false;
  bool ersterVersuchGescheitert_ = false;  // no server answered the very first attempt
  std::chrono::steady_clock::time_point verlorenSeit_{};
  std::map<AudioObjectID, TapObjekt> taps_;
  std::vector<AudioObjectID> tapReihe_;
  std::map<AudioObjectID, AggregatObjekt> aggregate_;
  std::vector<AudioObjectID> aggregatReihe_;
  ListenerRegister listener_;
  ProzedurTabelle<PulseIOFaden> ioProcs_;
  std::map<AudioObjectID, std::optional<std::string>> appIDs_;  // desktop ids looked up, by process object
};

}  // namespace zavren::pulse
