// Input procedures: each runs on a thread of its own (IOFaden) at the pace
// of real time, fed by the mix of the device's tap.
#include "plattform/simulation/simuliertes_audio_system.h"

#include "plattform/simulation/io_faden.h"

namespace zavren::simulation {

// Callers hold mutex_. An unknown or destroyed device gives BadDevice. A procedure id not
// registered for this device gives IllegalOperation, and proc is left null.
OSStatus SimuliertesAudioSystem::procVonGeraet(AudioObjectID geraet, AudioDeviceIOProcID id,
                                               std::shared_ptr<IOFaden>& proc) const {
  auto g = geraete_.find(geraet);
  if (g == geraete_.end() || g->second.zerstoert) return kAudioHardwareBadDeviceError;
  proc = ioProcs_.finden(id, geraet);
  return proc ? 0 : kAudioHardwareIllegalOperationError;
}

OSStatus SimuliertesAudioSystem::AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* outIOProcID,
                                                                    AudioObjectID inDevice,
                                                                    const dispatch::queue_t& /*null (checked in front)*/,
                                                                    AudioDeviceIOBlock inIOBlock) {
  const auto folge = aufrufe_.beginnen(Aufruf::AudioDeviceCreateIOProcIDWithBlock);
  if (folge.status) return *folge.status;
  return mitZustand([&](std::int64_t, std::vector<Zustellung>&) -> OSStatus {
    auto g = geraete_.find(inDevice);
    if (g == geraete_.end() || g->second.zerstoert) return kAudioHardwareBadDeviceError;
    // Only this program's aggregate devices run procedures, as on every
    // backend.
    if (!g->second.aggregat) return kAudioHardwareUnsupportedOperationError;
    if (folge.ohneID) return 0;
    *outIOProcID = ioProcs_.hinzufuegen(std::make_shared<IOFaden>(inDevice, std::move(inIOBlock)));
    return 0;
  });
}

OSStatus SimuliertesAudioSystem::AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
  const auto folge = aufrufe_.beginnen(Aufruf::AudioDeviceStart);
  if (folge.status) return *folge.status;
  std::shared_ptr<IOFaden> proc;
  // The pace is filled in under the lock from the device and the scenario. The thread is started
  // only after the lock is released.
  IOFaden::Takt takt;
  const OSStatus status = mitZustand([&](std::int64_t, std::vector<Zustellung>&) -> OSStatus {
    if (const OSStatus s = procVonGeraet(inDevice, inProcID, proc); s != 0) return s;
    const GeraetZustand& g = geraete_.at(inDevice);
    takt.rate = g.rate;
    takt.frames = szenario_.io.frames;
    takt.hostzeitGueltig = szenario_.io.hostzeitGueltig;
    takt.driftPpm = szenario_.io.driftPpm;
    takt.jitterMs = szenario_.io.jitterMs;
    takt.abweichungen = szenario_.io.abweichungen;
    const TapZustand* tap = eingangsTap(g);
    // A device with no live input tap still runs, but without input. The format, mono and channel
    // fields then keep their defaults.
    takt.mitEingang = tap != nullptr;
    if (tap) {
      takt.format = tap->format;
      takt.mono = tap->beschreibung.mono;
      takt.mischKanaele = szenario_.tapFormat.kanaele;
    }
    return 0;
  });
  if (status != 0) return status;
  // The mixer captures this and the device id. Its quellen vector is kept between buffers so its
  // capacity is reused, which is why the lambda is mutable.
  IOFaden::Mischer mischer = [this, inDevice, quellen = std::vector<std::shared_ptr<const std::vector<Ton>>>()](
                                 std::uint64_t ersteNanos, std::uint32_t frames, double rate, std::uint32_t kanaele,
                                 float* ebenen) mutable {
    mischen(inDevice, ersteNanos, frames, rate, kanaele, ebenen, quellen);
  };
  return proc->starten(takt, std::move(mischer));
}

OSStatus SimuliertesAudioSystem::AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
  const auto folge = aufrufe_.beginnen(Aufruf::AudioDeviceStop);
  if (folge.status) return *folge.status;
  // The lookup happens under the lock; stopping happens outside it, since the procedure's thread
  // takes the lock to mix.
  std::shared_ptr<IOFaden> proc;
  {
    std::lock_guard sperre(mutex_);
    if (const OSStatus s = procVonGeraet(inDevice, inProcID, proc); s != 0) return s;
  }
  proc->stoppen();
  return 0;
}

OSStatus SimuliertesAudioSystem::AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
  const auto folge = aufrufe_.beginnen(Aufruf::AudioDeviceDestroyIOProcID);
  if (folge.status) return *folge.status;
  std::shared_ptr<IOFaden> proc;
  {
    std::lock_guard sperre(mutex_);
    if (const OSStatus s = procVonGeraet(inDevice, inProcID, proc); s != 0) return s;
    // Removing the entry under the lock means no later call can find it. The thread is torn down
    // outside the lock for the same reason as in AudioDeviceStop.
    ioProcs_.entnehmen(inProcID);
  }
  proc->zerstoeren();
  return 0;
}

}  // namespace zavren::simulation
