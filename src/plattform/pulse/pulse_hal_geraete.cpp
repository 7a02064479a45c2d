// Process taps, aggregate devices and their input procedures.
#include <algorithm>

#include "coreaudio/aggregat_beschreibung.h"
#include "coreaudio/tap_regeln.h"
#include "plattform/pulse/pulse_hal.h"

namespace zavren::pulse {

// ---- taps -------------------------------------------------------------------------

OSStatus PulseHAL::AudioHardwareCreateProcessTap(const CATapDescription& inDescription, AudioObjectID* outTapID) {
  std::vector<Zustellung> zustellungen;
  OSStatus status = 0;
  {
    std::unique_lock sperre(mutex_);
    for (const auto& [id, tap] : taps_)
      if ((!tap.zerstoert || tap.offen > 0) && tapUIDGleich(tap.uid, inDescription.UUID))
        return kAudioHardwareIllegalOperationError;
    // A tap records the sink that is the default now.
    if (const OSStatus s = serverAbwarten(sperre); s != 0) return s;
    const Geraet* sink = verzeichnis_.geraet(verzeichnis_.standardGeraet());
    if (sink == nullptr) return kAudioHardwareBadDeviceError;
    const Stand vorher = standNehmen();
    TapObjekt tap;
    tap.uid = inDescription.UUID;
    tap.beschreibung = inDescription;
    tap.ziel.sinkIndex = sink->sink.index;
    tap.ziel.monitorQuelle = sink->sink.monitorQuelle;
    tap.ziel.rate = sink->sink.rate;
    tap.ziel.kanaele = inDescription.mono ? 1 : sink->sink.kanaele;
    tap.generation = generation_;
    const AudioObjectID id = verzeichnis_.neueID();
    taps_[id] = std::move(tap);
    tapReihe_.push_back(id);
    vergleichen(vorher, zustellungen);
    *outTapID = id;
  }
  ListenerRegister::zustellen(zustellungen);
  return status;
}

OSStatus PulseHAL::AudioHardwareDestroyProcessTap(AudioObjectID inTapID) {
  std::vector<Zustellung> zustellungen;
  {
    std::lock_guard sperre(mutex_);
    auto it = taps_.find(inTapID);
    if (it == taps_.end() || it->second.zerstoert) return kAudioHardwareBadObjectError;
    const Stand vorher = standNehmen();
    // Listed on until the server has let go of each of its recordings.
    it->second.zerstoert = true;
    vergleichen(vorher, zustellungen);
  }
  ListenerRegister::zustellen(zustellungen);
  return 0;
}

// ---- aggregate devices -------------------------------------------------------------

OSStatus PulseHAL::AudioHardwareCreateAggregateDevice(const AudioAggregateDeviceDescription& inDescription,
                                                      AudioObjectID* outDeviceID) {
  std::vector<Zustellung> zustellungen;
  {
    std::lock_guard sperre(mutex_);
    // What the platform would accept: a UID of its own and sub-taps that
    // exist.
    auto tapMitUID = [&](const std::string& uid) {
      return std::find_if(taps_.begin(), taps_.end(), [&](const auto& paar) {
        return !paar.second.zerstoert && tapUIDGleich(paar.second.uid, uid);
      });
    };
    const OSStatus geprueft = aggregatBeschreibungPruefen(
        inDescription,
        [&](const std::string& uid) {
          for (const auto& [id, a] : aggregate_)
            if ((!a.zerstoert || a.offen > 0) && a.uid == uid) return true;
          for (AudioObjectID id : verzeichnis_.geraete())
            if (verzeichnis_.geraet(id)->sink.name == uid) return true;
          return false;
        },
        [&](const std::string& uid) { return tapMitUID(uid) != taps_.end(); });
    if (geprueft != 0) return geprueft;
    // The first sub-tap is the device's input; more add nothing here.
    const AudioObjectID tapID = inDescription.taps.empty() ? AudioObjectID{kAudioObjectUnknown}
                                                           : tapMitUID(inDescription.taps.front().uid)->first;
    const Stand vorher = standNehmen();
    AggregatObjekt a;
    a.uid = inDescription.uid;
    a.beschreibung = inDescription;
    a.tap = tapID;
    if (tapID != kAudioObjectUnknown) {
      a.rate = taps_.at(tapID).ziel.rate;
    } else if (const Geraet* g = synchron_ ? verzeichnis_.geraet(verzeichnis_.standardGeraet()) : nullptr) {
      a.rate = g->sink.rate;
    }
    const AudioObjectID id = verzeichnis_.neueID();
    aggregate_[id] = std::move(a);
    aggregatReihe_.push_back(id);
    vergleichen(vorher, zustellungen);
    *outDeviceID = id;
  }
  ListenerRegister::zustellen(zustellungen);
  return 0;
}

OSStatus PulseHAL::AudioHardwareDestroyAggregateDevice(AudioObjectID inDeviceID) {
  std::vector<ProzedurTabelle<PulseIOFaden>::Eintrag> beenden;
  std::vector<Zustellung> zustellungen;
  {
    std::lock_guard sperre(mutex_);
    auto it = aggregate_.find(inDeviceID);
    if (it == aggregate_.end() || it->second.zerstoert) {
      return verzeichnis_.geraet(inDeviceID) ? kAudioHardwareIllegalOperationError : kAudioHardwareBadObjectError;
    }
    // Its input procedures go with it. Taken out and marked in one step:
    // from here no procedure can be made or started on it, and a second
    // destruction finds it gone.
    beenden = ioProcs_.entnehmenVon(inDeviceID);
    const Stand vorher = standNehmen();
    // Listed on until the server has let go of each of its recordings.
    it->second.zerstoert = true;
    vergleichen(vorher, zustellungen);
  }
  for (auto& [id, proc] : beenden) {
    procAnhalten(id, proc);
    proc->zerstoeren();
  }
  ListenerRegister::zustellen(zustellungen);
  return 0;
}

// ---- input procedures -------------------------------------------------------------

OSStatus PulseHAL::procVonGeraet(AudioObjectID geraet, AudioDeviceIOProcID id,
                                 std::shared_ptr<PulseIOFaden>& proc) const {
  auto g = aggregate_.find(geraet);
  if (g == aggregate_.end() || g->second.zerstoert) {
    // A sink: nothing of this program runs there.
    return verzeichnis_.geraet(geraet) ? kAudioHardwareIllegalOperationError : kAudioHardwareBadDeviceError;
  }
  proc = ioProcs_.finden(id, geraet);
  return proc ? 0 : kAudioHardwareIllegalOperationError;
}

OSStatus PulseHAL::AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* outIOProcID, AudioObjectID inDevice,
                                                      const dispatch::queue_t& /*null (checked in front)*/,
                                                      AudioDeviceIOBlock inIOBlock) {
  std::lock_guard sperre(mutex_);
  auto g = aggregate_.find(inDevice);
  if (g == aggregate_.end() || g->second.zerstoert)
    return verzeichnis_.geraet(inDevice) ? kAudioHardwareUnsupportedOperationError : kAudioHardwareBadDeviceError;
  *outIOProcID = ioProcs_.hinzufuegen(std::make_shared<PulseIOFaden>(inDevice, std::move(inIOBlock)));
  return 0;
}

OSStatus PulseHAL::AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
  std::shared_ptr<PulseIOFaden> proc;
  AudioObjectID tapID = kAudioObjectUnknown;
  AufnahmeZiel ziel;
  bool kannAusschliessen = true;
  bool lebenderSink = false;
  double rate = 48000.0;
  // From the check that the procedure is idle to its recording being in
  // `laufend_` and its thread running, one step: two concurrent starts
  // would otherwise both pass the check, and the second would replace (and
  // free) the recording whose rings the first one's mix still reads.
  std::unique_lock startSperre(startStopp_);
  {
    std::lock_guard sperre(mutex_);
    if (const OSStatus s = procVonGeraet(inDevice, inProcID, proc); s != 0) return s;
    if (proc->laeuft()) return 0;
    // One reader per mix: a second running procedure on the device is refused.
    bool andererLaeuft = false;
    ioProcs_.fuerAlle([&](const PulseIOFaden& anderer) {
      if (&anderer != proc.get() && anderer.geraet() == inDevice && anderer.laeuft()) andererLaeuft = true;
    });
    if (andererLaeuft) return kAudioHardwareIllegalOperationError;
    const AggregatObjekt& a = aggregate_.at(inDevice);
    rate = a.rate;
    if (auto t = taps_.find(a.tap); t != taps_.end()) {
      tapID = a.tap;
      ziel = t->second.ziel;
      kannAusschliessen = tapKannAusschliessen(t->second.beschreibung);
      const Geraet* sink = verzeichnis_.geraetMitSinkIndex(ziel.sinkIndex);
      lebenderSink = synchron_ && t->second.generation == generation_ && sink != nullptr &&
                     sink->sink.monitorQuelle == ziel.monitorQuelle;
    }
  }

  std::shared_ptr<PulseMischung> mischung;
  if (tapID != kAudioObjectUnknown) {
    PulseVerbindung::Sperre sperre(*verbindung_);
    pa_context* kontext = verbindung_->kontext();
    if (lebenderSink && kontext != nullptr) {
      // The shorter fragment only where a stream may have to be left out.
      ziel.fragmentMikros = pipewire_ && kannAusschliessen ? PulseAufnahme::kPipewireFragmentMikros
                                                           : PulseAufnahme::kFragmentMikros;
      ziel.monitorHalten = !pipewire_;
      auto aufnahme = std::make_shared<PulseAufnahme>(
          kontext, ziel, [this] { return verbindung_->weitererKontext(); },
          [this, tapID, inDevice](int schritt) { offenZaehlen(tapID, inDevice, schritt); }, verbindung_.get());
      aufnahme->abgleichen(gewuenscht(tapID));
      mischung = aufnahme->mischung();
      laufend_[inProcID] = Lauf{std::move(aufnahme), tapID};
    } else {
      // The sink is gone with its server: silence at the pace of real time
      // until whoever records builds anew.
      mischung = std::make_shared<PulseMischung>(ziel.kanaele, static_cast<double>(ziel.rate));
    }
  }
  if (const OSStatus s = proc->starten(std::move(mischung), rate); s != 0) {
    aufnahmeSchliessen(inProcID);  // no thread reads it
    return s;
  }
  startSperre.unlock();
  // The first session is ready once its recordings deliver, so that its
  // first frame holds what was playing (bounded: a server that is slow to
  // deliver does not hold the start up for long). Without the start lock:
  // other procedures start and stop meanwhile, and a stop of this one ends
  // the wait.
  proc->beginnAbwarten(PulseIOFaden::beginnFrist());
  return 0;
}

void PulseHAL::procAnhalten(AudioDeviceIOProcID id, const std::shared_ptr<PulseIOFaden>& proc) {
  std::lock_guard startSperre(startStopp_);
  proc->stoppen();
  aufnahmeSchliessen(id);
}

void PulseHAL::aufnahmeSchliessen(AudioDeviceIOProcID id) {
  PulseVerbindung::Sperre sperre(*verbindung_);
  auto it = laufend_.find(id);
  if (it == laufend_.end()) return;
  it->second.aufnahme->schliessen();
  it->second.aufnahme->aufraeumen();
  if (it->second.aufnahme->offen() > 0) schliessend_.push_back(std::move(it->second.aufnahme));
  laufend_.erase(it);
}

OSStatus PulseHAL::AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
  std::shared_ptr<PulseIOFaden> proc;
  {
    std::lock_guard sperre(mutex_);
    if (const OSStatus s = procVonGeraet(inDevice, inProcID, proc); s != 0) return s;
  }
  procAnhalten(inProcID, proc);
  return 0;
}

OSStatus PulseHAL::AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
  std::shared_ptr<PulseIOFaden> proc;
  {
    std::lock_guard sperre(mutex_);
    if (const OSStatus s = procVonGeraet(inDevice, inProcID, proc); s != 0) return s;
    ioProcs_.entnehmen(inProcID);
  }
  procAnhalten(inProcID, proc);
  proc->zerstoeren();
  return 0;
}

}  // namespace zavren::pulse
