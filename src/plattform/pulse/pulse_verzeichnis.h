// The sound server's state as this backend mirrors it, and the audio objects
// it is shown as: one process object per owner process (pulse_kennzeichen.h),
// one device per sink, the default sink. Fed from the server's subscription
// events and introspection replies; it makes no server calls itself.
//
// Object ids are this backend's own and never reused within a run (the
// server's indexes may be, PipeWire's are): a process object lives while any
// client or stream of its owner exists; a sink's device lives while the sink
// exists in this connection. After a lost connection everything starts anew
// with new ids, so a returning server is seen as a change of devices.
//
// Not thread-safe: the owner serialises access.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "coreaudio/audio_typen.h"
#include "plattform/pulse/pulse_kennzeichen.h"

namespace zavren::pulse {

struct ClientEintrag {
  std::uint32_t index = 0;
  Kennzeichen kennzeichen;
};

// A sink-input (ziel = its sink) or a source-output (ziel = its source).
struct StromEintrag {
  std::uint32_t index = 0;
  std::uint32_t client = UINT32_MAX;  // PA_INVALID_INDEX when none
  std::uint32_t ziel = UINT32_MAX;    // PA_INVALID_INDEX while not placed
  bool corked = false;
  Kennzeichen kennzeichen;
};

struct SinkEintrag {
  std::uint32_t index = 0;
  std::string name;
  std::uint32_t rate = 48000;
  std::uint8_t kanaele = 2;
  std::string monitorQuelle;  // name of its monitor source
};

struct QuellenEintrag {
  std::uint32_t index = 0;
  bool istMonitor = false;  // monitor_of_sink is a sink
};

struct Geraet {
  AudioObjectID objekt = kAudioObjectUnknown;
  SinkEintrag sink;
};

// A process object as the property reads see it.
struct ProzessAnsicht {
  AudioObjectID objekt = kAudioObjectUnknown;
  ProzessSchluessel schluessel;
  bool eingabe = false;  // an uncorked recording of a source that is no monitor
  bool ausgabe = false;  // an uncorked playback stream
  // The app id the server tells: the sandbox's portal app id, else the
  // first application.id of its streams, then of its clients.
  std::optional<std::string> serverAppID;
};

class PulseVerzeichnis {
 public:
  // A fresh id for any object of this backend (also taps and aggregate
  // devices); never the same twice.
  AudioObjectID neueID() { return naechsteID_++; }

  // The client of this very program: its streams never count as anyone's
  // input or output.
  void eigenerClientSetzen(std::uint32_t index) { eigenerClient_ = index; }
  std::uint32_t eigenerClient() const { return eigenerClient_; }

  void clientSetzen(ClientEintrag c);
  void clientEntfernen(std::uint32_t index);
  void sinkInputSetzen(StromEintrag s);
  void sinkInputEntfernen(std::uint32_t index);
  void sourceOutputSetzen(StromEintrag s);
  void sourceOutputEntfernen(std::uint32_t index);
  void sinkSetzen(SinkEintrag s);
  void sinkEntfernen(std::uint32_t index);
  void quelleSetzen(QuellenEintrag q);
  void quelleEntfernen(std::uint32_t index);
  // True when the default sink's name changed.
  bool standardSinkSetzen(const std::string& name);
  // The connection is gone: every server object with it.
  void leeren();

  // ---- reads ----
  std::vector<AudioObjectID> prozessObjekte() const { return prozessReihe_; }
  std::optional<ProzessAnsicht> prozess(AudioObjectID objekt) const;
  // The first process object of this pid, else kAudioObjectUnknown.
  AudioObjectID prozessMitPID(pid_t pid) const;
  // The process object a playback stream belongs to, if it has one.
  std::optional<AudioObjectID> besitzerVonSinkInput(std::uint32_t index) const;

  std::vector<AudioObjectID> geraete() const;
  const Geraet* geraet(AudioObjectID objekt) const;
  const Geraet* geraetMitSinkIndex(std::uint32_t index) const;
  // kAudioObjectUnknown while the server names no (known) default sink.
  AudioObjectID standardGeraet() const;
  const std::map<std::uint32_t, StromEintrag>& sinkInputs() const { return sinkInputs_; }

 private:
  std::optional<ProzessSchluessel> besitzer(const StromEintrag& s) const;
  // Gives new owners an object and drops the objects of owners gone.
  void prozesseAbgleichen();

  AudioObjectID naechsteID_ = 100;
  std::uint32_t eigenerClient_ = UINT32_MAX;
  std::map<std::uint32_t, ClientEintrag> clients_;
  std::map<std::uint32_t, StromEintrag> sinkInputs_;
  std::map<std::uint32_t, StromEintrag> sourceOutputs_;
  std::map<std::uint32_t, QuellenEintrag> quellen_;
  std::map<std::uint32_t, Geraet> sinks_;  // by sink index
  std::vector<AudioObjectID> geraeteReihe_;
  std::string standardSink_;

  std::map<ProzessSchluessel, AudioObjectID> prozessIDs_;
  std::map<AudioObjectID, ProzessSchluessel> prozessSchluessel_;
  std::vector<AudioObjectID> prozessReihe_;  // in order of appearance
};

}  // namespace zavren::pulse
