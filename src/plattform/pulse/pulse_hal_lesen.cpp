// Property reads, listeners and the host clock of the backend.
#include <algorithm>
#include <cstring>

#include "coreaudio/eigenschafts_antwort.h"
#include "coreaudio/eigenschafts_sicht.h"
#include "coreaudio/monoton_nanos.h"
#include "plattform/pulse/pulse_hal.h"

namespace zavren::pulse {

namespace {

// How long calls wait for a lost server to come back.
constexpr auto kWiederkehrFrist = std::chrono::seconds(3);

// Describes a tap's capture as packed, interleaved 32-bit float PCM with one frame per packet, so
// the bytes per packet equal the bytes per frame. For example, 2 channels at 48000 Hz give 8 bytes
// per frame and per packet.
AudioStreamBasicDescription formatVon(const AufnahmeZiel& ziel) {
  AudioStreamBasicDescription f{};
  f.mSampleRate = ziel.rate;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = static_cast<std::uint32_t>(kAudioFormatFlagIsFloat) | static_cast<std::uint32_t>(kAudioFormatFlagIsPacked);
  f.mBytesPerPacket = 4u * ziel.kanaele;
  f.mFramesPerPacket = 1;
  f.mBytesPerFrame = 4u * ziel.kanaele;
  f.mChannelsPerFrame = ziel.kanaele;
  f.mBitsPerChannel = 32;
  return f;
}

}  // namespace

// ---- what changed ---------------------------------------------------------------

PulseHAL::Stand PulseHAL::standNehmen() const {
  // While the mirror is not synchronous, the default reads as unknown and the device list holds
  // only this backend's aggregates. A comparison across a resync therefore sees those lists
  // change.
  return Stand{synchron_ ? verzeichnis_.standardGeraet() : AudioObjectID{kAudioObjectUnknown}, verzeichnis_.prozessObjekte(),
               geraeteListe(), tapListe()};
}

// Queues at most one notification for each changed system list into `aus` and delivers nothing
// itself. Callers hand `aus` to `ListenerRegister::zustellen` once the mutex is released.
void PulseHAL::vergleichen(const Stand& vorher, std::vector<Zustellung>& aus) const {
  const Stand jetzt = standNehmen();
  if (jetzt.standard != vorher.standard)
    listener_.melden(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, aus);
  if (jetzt.prozesse != vorher.prozesse)
    listener_.melden(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList, aus);
  if (jetzt.geraete != vorher.geraete) listener_.melden(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, aus);
  if (jetzt.taps != vorher.taps) listener_.melden(kAudioObjectSystemObject, kAudioHardwarePropertyTapList, aus);
}

// `wait_until` releases the lock while it waits, so the mirror can be rebuilt meanwhile. If the
// server was never lost, `verlorenSeit_` is a default time point and the deadline has long passed.
// The predicate is then checked once and the call returns at once.
OSStatus PulseHAL::serverAbwarten(std::unique_lock<std::mutex>& sperre) {
  // A server that comes back is back once its state is read and it has a
  // default sink again: PipeWire's session manager sets that a while after
  // the server answers, and whoever rebuilds on the loss asks for it at once.
  // Without a loss (or after the window) a server without a default sink is
  // simply that.
  const auto zurueck = [this] { return synchron_ && verzeichnis_.standardGeraet() != kAudioObjectUnknown; };
  if (zurueck()) return 0;
  const auto bis = verlorenSeit_ + kWiederkehrFrist;
  synchronWecker_.wait_until(sperre, bis, zurueck);
  // Only synchrony decides the result. A synchronous server still without a default sink after the
  // three-second window reads as running.
  return synchron_ ? 0 : kAudioHardwareNotRunningError;
}

// ---- objects ----------------------------------------------------------------------

PulseHAL::Art PulseHAL::artVon(AudioObjectID objekt) const {
  // A destroyed tap or aggregate still counts as its kind while `offen` is above zero, so readers
  // that still have it open keep working. The backend's own objects are looked up before the
  // mirrored processes and sinks.
  if (objekt == kAudioObjectSystemObject) return Art::system;
  if (auto t = taps_.find(objekt); t != taps_.end())
    return !t->second.zerstoert || t->second.offen > 0 ? Art::tap : Art::keins;
  if (auto a = aggregate_.find(objekt); a != aggregate_.end())
    return !a->second.zerstoert || a->second.offen > 0 ? Art::aggregat : Art::keins;
  if (verzeichnis_.prozess(objekt)) return Art::prozess;
  if (verzeichnis_.geraet(objekt)) return Art::sink;
  return Art::keins;
}

std::vector<AudioObjectID> PulseHAL::geraeteListe() const {
  // Server devices come first and aggregates follow in `aggregatReihe_` order. While
  // unsynchronised, only the live or still-open aggregates are listed.
  std::vector<AudioObjectID> liste = synchron_ ? verzeichnis_.geraete() : std::vector<AudioObjectID>{};
  for (AudioObjectID id : aggregatReihe_) {
    const AggregatObjekt& a = aggregate_.at(id);
    if (!a.zerstoert || a.offen > 0) liste.push_back(id);
  }
  return liste;
}

std::vector<AudioObjectID> PulseHAL::tapListe() const {
  std::vector<AudioObjectID> liste;
  for (AudioObjectID id : tapReihe_) {
    const TapObjekt& t = taps_.at(id);
    if (!t.zerstoert || t.offen > 0) liste.push_back(id);
  }
  return liste;
}

// The lookup order is the server's own app id, then the cache, then the external lookup. Absent
// results are cached too, so a pid without an app id is not looked up again.
std::optional<std::string> PulseHAL::bundleVon(std::unique_lock<std::mutex>& sperre, const ProzessAnsicht& p) {
  if (p.serverAppID) return p.serverAppID;
  if (auto it = appIDs_.find(p.objekt); it != appIDs_.end()) return it->second;
  if (!appIDVon_) return std::nullopt;
  // Reading the desktop's files takes a while: not with the state locked.
  const pid_t pid = p.schluessel.pid;
  // The state may change while the lock is released. Callers must not hold references into it
  // across this call, which is why `Sicht::bundle` works on a copy.
  sperre.unlock();
  std::optional<std::string> gefunden = appIDVon_(pid);
  sperre.lock();
  // The cache is kept bounded by emptying it completely once it grows past 4096 entries, just
  // before the new entry is added.
  if (appIDs_.size() > 4096) appIDs_.clear();
  appIDs_[p.objekt] = gefunden;
  return gefunden;
}

// ---- reads --------------------------------------------------------------------------

// The mirror and this backend's own objects as the seam's property dispatch
// reads them, with the state mutex held. What an answer views (a list, a
// text) lives here until the answer is given.
class PulseHAL::Sicht final : public EigenschaftsSicht {
 public:
  // Holds the caller's lock by reference, so `bundle` can release and retake the very lock `lesen`
  // holds.
  Sicht(PulseHAL& hal, std::unique_lock<std::mutex>& sperre) : hal_(hal), sperre_(sperre) {}

  Art artVon(AudioObjectID objekt) override {
    switch (hal_.artVon(objekt)) {
      case PulseHAL::Art::system: return Art::system;
      case PulseHAL::Art::prozess: return Art::prozess;
      // Server sinks and this backend's aggregates both answer as devices.
      case PulseHAL::Art::sink:
      case PulseHAL::Art::aggregat: return Art::geraet;
      case PulseHAL::Art::tap: return Art::tap;
      case PulseHAL::Art::keins: break;
    }
    return Art::keins;
  }
  std::span<const AudioObjectID> prozessObjekte() override { return behalten(hal_.verzeichnis_.prozessObjekte()); }
  std::span<const AudioObjectID> geraete() override { return behalten(hal_.geraeteListe()); }
  std::span<const AudioObjectID> taps() override { return behalten(hal_.tapListe()); }
  AudioObjectID standardAusgabe() override { return hal_.verzeichnis_.standardGeraet(); }
  AudioObjectID prozessMitPID(pid_t pid) override { return hal_.verzeichnis_.prozessMitPID(pid); }
  Prozess prozess(AudioObjectID objekt) override {
    // Dereferences without a check, so it relies on being asked only about objects that `artVon`
    // reported as processes.
    const ProzessAnsicht p = *hal_.verzeichnis_.prozess(objekt);
    return Prozess{p.schluessel.pid, p.eingabe, p.ausgabe};
  }
  std::optional<std::string_view> bundle(AudioObjectID objekt) override {
    // A copy: looking the id up lets the state mutex go for a while.
    const ProzessAnsicht p = *hal_.verzeichnis_.prozess(objekt);
    text_ = hal_.bundleVon(sperre_, p);
    return text_ ? std::optional<std::string_view>(*text_) : std::nullopt;
  }
  std::string_view uid(AudioObjectID objekt) override {
    if (auto t = hal_.taps_.find(objekt); t != hal_.taps_.end()) return t->second.uid;
    if (auto a = hal_.aggregate_.find(objekt); a != hal_.aggregate_.end()) return a->second.uid;
    // Taps and aggregates answer with their own uid. Any other device answers with the server's
    // sink name.
    return hal_.verzeichnis_.geraet(objekt)->sink.name;
  }
  double rate(AudioObjectID geraet) override {
    if (auto a = hal_.aggregate_.find(geraet); a != hal_.aggregate_.end()) return a->second.rate;
    // The sink's integer sample rate is widened to the double the property expects.
    return static_cast<double>(hal_.verzeichnis_.geraet(geraet)->sink.rate);
  }
  AudioStreamBasicDescription tapFormat(AudioObjectID tap) override { return formatVon(hal_.taps_.at(tap).ziel); }

 private:
  // Only the most recent list is kept alive. A span returned earlier dangles once another list is
  // asked for during the same answer.
  std::span<const AudioObjectID> behalten(std::vector<AudioObjectID> liste) {
    liste_ = std::move(liste);
    return liste_;
  }

  PulseHAL& hal_;
  std::unique_lock<std::mutex>& sperre_;
  std::vector<AudioObjectID> liste_;
  std::optional<std::string> text_;
};

OSStatus PulseHAL::lesen(std::unique_lock<std::mutex>& sperre, bool nurGroesse, AudioObjectID objekt,
                         const AudioObjectPropertyAddress& adresse, std::uint32_t qualifierGroesse,
                         const void* qualifier, std::uint32_t* groesse, void* ziel) {
  const AudioObjectPropertySelector s = adresse.mSelector;
  // Lists of this backend's own objects answer without the server; all
  // else needs it.
  const bool eigenes = taps_.count(objekt) || aggregate_.count(objekt) ||
                       (objekt == kAudioObjectSystemObject &&
                        (s == kAudioHardwarePropertyDevices || s == kAudioHardwarePropertyTapList));
  // Own objects and the system's device and tap lists answer at once, even with the server gone.
  // Every other read may block for up to three seconds waiting for a returning server.
  if (!eigenes)
    if (const OSStatus st = serverAbwarten(sperre); st != 0) return st;

  EigenschaftsAntwort antwort;
  // Lives only for this one read. The lists and text it holds back the answer until `beantworten`
  // copies them out.
  Sicht sicht(*this, sperre);
  if (const OSStatus st = eigenschaftAuswaehlen(sicht, nurGroesse, objekt, adresse, qualifierGroesse, qualifier, antwort);
      st != 0)
    return st;
  // With `nurGroesse` set, only the size is reported. Otherwise the answer is written to `ziel`
  // within `*groesse`.
  return antwort.beantworten(nurGroesse, groesse, ziel);
}

OSStatus PulseHAL::AudioObjectGetPropertyDataSize(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                                  std::uint32_t inQualifierDataSize, const void* inQualifierData,
                                                  std::uint32_t* outDataSize) {
  std::unique_lock sperre(mutex_);
  // Size queries share the data path but pass no destination.
  return lesen(sperre, true, inObjectID, *inAddress, inQualifierDataSize, inQualifierData, outDataSize, nullptr);
}

OSStatus PulseHAL::AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                              std::uint32_t inQualifierDataSize, const void* inQualifierData,
                                              std::uint32_t* ioDataSize, void* outData) {
  std::unique_lock sperre(mutex_);
  return lesen(sperre, false, inObjectID, *inAddress, inQualifierDataSize, inQualifierData, ioDataSize, outData);
}

// ---- listeners ------------------------------------------------------------------------

OSStatus PulseHAL::AudioObjectAddPropertyListenerBlock(AudioObjectID inObjectID,
                                                       const AudioObjectPropertyAddress* inAddress,
                                                       const dispatch::queue_t& inDispatchQueue,
                                                       const AudioObjectPropertyListenerBlock& inListener) {
  std::unique_lock sperre(mutex_);
  // Objects that are unknown, or destroyed and no longer open, are refused. Listeners can only be
  // attached to objects that currently exist.
  if (artVon(inObjectID) == Art::keins) return kAudioHardwareBadObjectError;
  listener_.hinzufuegen(inObjectID, *inAddress, inDispatchQueue, inListener);
  return 0;
}

OSStatus PulseHAL::AudioObjectRemovePropertyListenerBlock(AudioObjectID inObjectID,
                                                          const AudioObjectPropertyAddress* inAddress,
                                                          const dispatch::queue_t& inDispatchQueue,
                                                          const AudioObjectPropertyListenerBlock& inListener) {
  std::lock_guard sperre(mutex_);
  // Removal skips the object check, so a listener on an object that has since gone can still be
  // removed. The registry's status is returned as is.
  return listener_.entfernen(inObjectID, *inAddress, inDispatchQueue, inListener);
}

// ---- host clock ---------------------------------------------------------------------------

std::uint64_t PulseHAL::AudioGetCurrentHostTime() { return monotonNanos(); }

// Host time is already monotonic nanoseconds, so the conversion returns its input unchanged.
std::uint64_t PulseHAL::AudioConvertHostTimeToNanos(std::uint64_t inHostTime) { return inHostTime; }

}  // namespace zavren::pulse
