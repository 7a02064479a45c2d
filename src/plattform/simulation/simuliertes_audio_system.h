// The simulated audio system: one engine behind the audio seam that answers
// every operation from a scenario (szenario.h) the way the platform would,
// including its statuses, its ownership rules and its threads:
// - property reads of the system object, process objects, devices and taps,
//   with the faults the scenario names;
// - a timeline that changes processes, devices and consent at given times
//   and runs the listeners of what changed on their queues;
// - process taps and private aggregate devices, listed while they exist;
// - input procedures that deliver the mix of the playing processes at the
//   pace of real time on threads of their own;
// - the consent service's two preflight answers and its request;
// - the host clock in 24 MHz ticks (host_uhr.h).
//
// Thread-safe: any number of threads may call it at once. All state sits
// behind one mutex; listener blocks, input procedures and consent
// completions are never called while it is held. docs/simulation.md
// describes the behaviour in the scenario's terms.
//
// The class's work is spread over one file a job: creation, the call
// faults and inspection (simuliertes_audio_system.cpp), the timeline
// (_zeitplan), property reads with their faults (_lesen), listeners
// (_listener), taps and aggregate devices (_objekte), input procedures
// (_prozeduren), the mix (_mischung) and consent (_zustimmung).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "coreaudio/audio_hal.h"
#include "coreaudio/listener_register.h"
#include "coreaudio/prozedur_tabelle.h"
#include "plattform/simulation/aufruf_protokoll.h"
#include "plattform/simulation/lesefehler_auswahl.h"
#include "plattform/simulation/szenario.h"

namespace zavren::simulation {

class IOFaden;

class SimuliertesAudioSystem final : public AudioHAL {
 public:
  struct Optionen {
    // Scenario time stands at 0 and moves only by `zeitSetzen`/`vorspulen`
    // (unit tests). Otherwise it is real time since the scenario's origin
    // (creation unless the scenario names a later one). Input procedures and
    // the host clock always run in real time.
    bool handgesteuerteZeit = false;
  };

  // Scenario time 0 is this call, unless the scenario names a later origin.
  static std::shared_ptr<SimuliertesAudioSystem> erzeugen(Szenario szenario);
  static std::shared_ptr<SimuliertesAudioSystem> erzeugen(Szenario szenario, Optionen optionen);
  ~SimuliertesAudioSystem() override;
  SimuliertesAudioSystem(const SimuliertesAudioSystem&) = delete;
  SimuliertesAudioSystem& operator=(const SimuliertesAudioSystem&) = delete;

  // ---- the audio seam ----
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

  // ---- the consent service (SimulierteZustimmung) ----
  // The preflight answer for a service name; 2 for a service it does not know.
  std::int32_t preflight(const std::string& dienst);
  // Starts a request; `fertig` runs on the system's own thread when the
  // scenario's answer comes, or never.
  void anfragen(const std::string& dienst, std::function<void(bool)> fertig);

  // ---- for tests ----
  const Szenario& szenario() const { return szenario_; }
  std::int64_t jetztMs() const;
  // Hand-driven time only: moves scenario time forward (never back) and
  // applies everything due, listeners queued before it returns.
  void zeitSetzen(std::int64_t ms);
  void vorspulen(std::int64_t ms);

  struct TapInfo {
    AudioObjectID objekt;
    CATapDescription beschreibung;
    AudioStreamBasicDescription format;
    bool zerstoert;  // destroyed, still listed until its removal delay passed
  };
  struct AggregatInfo {
    AudioObjectID objekt;
    AudioAggregateDeviceDescription beschreibung;
    double rate;
    bool zerstoert;
  };
  // Taps and aggregate devices created through the seam and still listed.
  std::vector<TapInfo> taps() const;
  std::vector<AggregatInfo> aggregate() const;
  // Input procedures that exist, and those of them that run.
  std::size_t ioProcAnzahl() const;
  std::size_t laufendeIOProcs() const;
  std::size_t listenerAnzahl() const;
  // Calls of this function made so far (failed ones included).
  std::uint64_t aufrufe(Aufruf aufruf) const;

 private:
  struct ProzessZustand {
    pid_t pid = 0;
    std::optional<std::string> bundle;
    bool eingabe = false;
    bool ausgabe = false;
    std::shared_ptr<const std::vector<Ton>> toene;
  };
  struct GeraetZustand {
    std::string uid;
    double rate = 48000.0;
    bool aggregat = false;
    AudioAggregateDeviceDescription beschreibung;  // of an aggregate device; its first sub-tap is the input
    // An aggregate device runs at the rate of the output device that was the
    // default when it was made, and follows that device's rate changes.
    AudioObjectID folgt = kAudioObjectUnknown;
    bool zerstoert = false;
    std::int64_t wegAbMs = std::numeric_limits<std::int64_t>::max();
  };
  struct TapZustand {
    std::string uid;
    CATapDescription beschreibung;
    AudioStreamBasicDescription format{};
    bool vomSzenario = false;
    bool zerstoert = false;
    std::int64_t wegAbMs = std::numeric_limits<std::int64_t>::max();
  };
  using Zustellung = ListenerRegister::Zustellung;
  struct OffeneAnfrage {
    std::int64_t faelligMs;
    std::function<void(bool)> fertig;
  };
  enum class Art { keins, system, prozess, geraet, aggregat, tap };
  class Sicht;  // for the property dispatch

  SimuliertesAudioSystem(Szenario szenario, Optionen optionen);

  // With the lock held.
  std::int64_t jetztUnterSperre() const;
  // Scenario time 0 is `nanos` of the monotonic clock, unless it was set
  // before; wakes the timekeeper, which had nothing to wait for.
  void ursprungSetzen(std::uint64_t nanos);
  void nachholen(std::int64_t jetzt, std::vector<Zustellung>& aus);
  void anwenden(const Ereignis& e, std::vector<Zustellung>& aus);
  void melden(AudioObjectID objekt, AudioObjectPropertySelector selektor, std::vector<Zustellung>& aus);
  Art artVon(AudioObjectID objekt) const;
  OSStatus lesen(bool nurGroesse, AudioObjectID objekt, const AudioObjectPropertyAddress& adresse,
                 std::uint32_t qualifierGroesse, const void* qualifier, std::uint32_t* groesse, void* ziel);
  const TapZustand* tapMitUID(const std::string& uid) const;
  // A device's input: the first sub-tap of an aggregate device, while that
  // tap exists; null for any other device.
  const TapZustand* eingangsTap(const GeraetZustand& geraet) const;
  // With the lock held: an object destroyed now stays listed for
  // `verzoegerungMs`, and goes (with its listeners told) once that passed.
  void zerstoertVormerken(bool& zerstoert, std::int64_t& wegAbMs, std::int64_t verzoegerungMs, std::int64_t jetzt,
                          std::vector<Zustellung>& aus);
  double standardRate() const;

  // Runs `schritt(jetzt, zustellungen)` with the lock held and the timeline
  // brought up to now, then delivers the listener calls that arose, on every
  // path out of it.
  OSStatus mitZustand(const std::function<OSStatus(std::int64_t, std::vector<Zustellung>&)>& schritt);
  // Outside the lock.
  static void zustellen(const std::vector<Zustellung>& zustellungen) { ListenerRegister::zustellen(zustellungen); }
  void zeitgeberLauf();
  void mischen(AudioObjectID geraet, std::uint64_t ersteNanos, std::uint32_t frames, double rate,
               std::uint32_t kanaele, float* ebenen, std::vector<std::shared_ptr<const std::vector<Ton>>>& quellen);
  // With the lock held: a device's nominal rate changes, and with it the
  // aggregate devices that follow it, their taps and running procedures.
  void rateAendern(AudioObjectID geraet, double rate, std::vector<Zustellung>& aus);
  // With the lock held: the procedure `id` of the live device `geraet` into
  // `proc`; a gone device is a bad device, a procedure that is unknown or
  // another device's an illegal operation.
  OSStatus procVonGeraet(AudioObjectID geraet, AudioDeviceIOProcID id, std::shared_ptr<IOFaden>& proc) const;

  const Szenario szenario_;
  const Optionen optionen_;
  mutable std::mutex mutex_;
  // Scenario time 0 on the monotonic clock; absent until a later origin came.
  std::optional<std::uint64_t> ursprungNanos_;
  std::int64_t handMs_ = 0;
  std::vector<Ereignis> zeitplan_;  // sorted by time
  std::size_t naechstesEreignis_ = 0;

  std::map<AudioObjectID, ProzessZustand> prozesse_;
  std::vector<AudioObjectID> prozessReihe_;
  std::map<AudioObjectID, GeraetZustand> geraete_;
  std::vector<AudioObjectID> geraeteReihe_;
  std::map<AudioObjectID, TapZustand> taps_;
  std::vector<AudioObjectID> tapReihe_;
  AudioObjectID standardAusgabe_ = kAudioObjectUnknown;
  AudioObjectID naechsteID_ = 1000;
  std::int64_t naechsteEntfernungMs_ = std::numeric_limits<std::int64_t>::max();

  ListenerRegister listener_;
  ProzedurTabelle<IOFaden> ioProcs_;

  std::int32_t bildschirm_ = 2;
  std::int32_t audio_ = 0;
  std::vector<OffeneAnfrage> anfragen_;
  std::vector<std::function<void()>> abschluesse_;  // run by the timekeeper thread

  LesefehlerAuswahl lesefehler_;
  AufrufProtokoll aufrufe_;  // synchronised on its own

  bool ende_ = false;
  std::condition_variable zeitgeberWecker_;
  std::thread zeitgeber_;
};

}  // namespace zavren::simulation
