// A hand-driven audio system for unit tests of the watcher: it answers the
// process-list properties from a table the test edits between polls, and a
// process-identity service from maps. Both count what they were asked.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coreaudio/audio_hal.h"
#include "coreaudio/cf_string.h"
#include "coreaudio/plattform.h"
#include "coreaudio/prozess_identitaet.h"
#include "hilfen/audio_hal_attrappe.h"

namespace zavren::test {

// One row of the table that FalscheHAL answers from. objekt is both the id listed in the process
// list and the key every per-object read is looked up by; entries in fehler are checked before any
// selector is answered.
struct FalscherProzess {
  AudioObjectID objekt = 0;
  pid_t pid = 0;
  std::optional<std::string> bundle;
  bool eingabe = false;
  bool ausgabe = false;
  // Properties that fail to read, with their status.
  std::map<AudioObjectPropertySelector, OSStatus> fehler;
};

// Answers only the property reads; nothing else is asked by the watcher.
class FalscheHAL : public AudioHALAttrappe {
 public:
  // The process list returns these ids in vector order. Per-object reads take the first entry
  // whose objekt matches.
  std::vector<FalscherProzess> prozesse;
  OSStatus listenFehler = 0;  // the process list itself fails with this status

  OSStatus AudioObjectGetPropertyDataSize(AudioObjectID objekt, const AudioObjectPropertyAddress* adresse,
                                          std::uint32_t, const void*, std::uint32_t* groesse) override {
    // Only the system object's process list has a size; any other object or selector gets the
    // unknown-property status.
    if (objekt != kAudioObjectSystemObject || adresse->mSelector != kAudioHardwarePropertyProcessObjectList)
      return kAudioHardwareUnknownPropertyError;
    if (listenFehler != 0) return listenFehler;
    *groesse = static_cast<std::uint32_t>(prozesse.size() * sizeof(AudioObjectID));
    return 0;
  }

  OSStatus AudioObjectGetPropertyData(AudioObjectID objekt, const AudioObjectPropertyAddress* adresse,
                                      std::uint32_t, const void*, std::uint32_t* groesse, void* daten) override {
    const auto selektor = adresse->mSelector;
    if (objekt == kAudioObjectSystemObject && selektor == kAudioHardwarePropertyProcessObjectList) {
      if (listenFehler != 0) return listenFehler;
      // Clamped to the smaller of the caller's buffer and the table. With a buffer for 2 ids and 3
      // processes, n is 2: only the first two ids are written, and groesse shrinks to 2 *
      // sizeof(AudioObjectID).
      std::uint32_t n = std::min<std::uint32_t>(*groesse / sizeof(AudioObjectID),
                                                static_cast<std::uint32_t>(prozesse.size()));
      auto* ids = static_cast<AudioObjectID*>(daten);
      for (std::uint32_t i = 0; i < n; ++i) ids[i] = prozesse[i].objekt;
      *groesse = n * sizeof(AudioObjectID);
      return 0;
    }
    // An id that is not in the table, such as a process removed between polls, answers bad object.
    const FalscherProzess* p = finde(objekt);
    if (!p) return kAudioHardwareBadObjectError;
    // A failure set for a selector wins before the switch, so it fails even the reads the switch
    // would answer.
    if (auto f = p->fehler.find(selektor); f != p->fehler.end()) return f->second;
    switch (selektor) {
      case kAudioProcessPropertyPID: return wert<std::int32_t>(p->pid, groesse, daten);
      case kAudioProcessPropertyIsRunningInput: return wert<std::uint32_t>(p->eingabe ? 1 : 0, groesse, daten);
      case kAudioProcessPropertyIsRunningOutput: return wert<std::uint32_t>(p->ausgabe ? 1 : 0, groesse, daten);
      case kAudioProcessPropertyBundleID: {
        // Writes the string reference itself into daten, or a null reference with status 0 when
        // the row has no bundle.
        CFStringRef text = p->bundle ? CFStringCreateWithBytes(*p->bundle) : nullptr;
        std::memcpy(daten, &text, sizeof text);
        *groesse = sizeof text;
        return 0;
      }
      default: return kAudioHardwareUnknownPropertyError;
    }
  }

 private:
  const FalscherProzess* finde(AudioObjectID objekt) const {
    for (const auto& p : prozesse)
      if (p.objekt == objekt) return &p;
    return nullptr;
  }
  template <class T>
  static OSStatus wert(T w, std::uint32_t* groesse, void* daten) {
    std::memcpy(daten, &w, sizeof w);
    *groesse = sizeof w;
    return 0;
  }
};

class FalscheIdentitaet : public ProzessIdentitaet {
 public:
  std::map<pid_t, LaufendeApp> apps;
  std::map<pid_t, pid_t> eltern;
  std::map<pid_t, std::string> pfade;
  std::map<pid_t, std::string> namen;
  int appAnfragen = 0;  // lookups by pid: one or more per resolution

  std::optional<LaufendeApp> runningApplicationWithProcessIdentifier(pid_t pid) override {
    // Counted before the lookup, so misses count too.
    ++appAnfragen;
    auto it = apps.find(pid);
    if (it == apps.end()) return std::nullopt;
    return it->second;
  }
  std::vector<LaufendeApp> runningApplicationsWithBundleIdentifier(const std::string& bundle) override {
    // Scans every app; matches come back in ascending pid order, as the map iterates.
    std::vector<LaufendeApp> treffer;
    for (const auto& [pid, app] : apps)
      if (app.bundleIdentifier == bundle) treffer.push_back(app);
    return treffer;
  }
  std::optional<pid_t> proc_pidinfo_ppid(pid_t pid) override { return finde(eltern, pid); }
  std::optional<std::string> proc_pidpath(pid_t pid) override { return finde(pfade, pid); }
  std::optional<std::string> proc_name(pid_t pid) override { return finde(namen, pid); }
  // Returns an empty function object.
  VerantwortlicherProzessFn responsibility_get_pid_responsible_for_pid() override { return {}; }

  // A visible application with its own process.
  void app(pid_t pid, const std::string& bundle, const std::string& name) {
    // A second call with the same pid replaces the earlier app.
    apps[pid] = LaufendeApp{pid, bundle, name, 0};
  }

 private:
  template <class W>
  static std::optional<W> finde(const std::map<pid_t, W>& m, pid_t pid) {
    auto it = m.find(pid);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
};

// Installs both as the process's platform.
struct FalschesAudiosystem {
  std::shared_ptr<FalscheHAL> hal = std::make_shared<FalscheHAL>();
  std::shared_ptr<FalscheIdentitaet> identitaet = std::make_shared<FalscheIdentitaet>();

  // Both parts are held by shared_ptr, so the test can keep editing prozesse, apps and the
  // counters after installing.
  void installieren() const { plattformSetzen(Plattform{hal, identitaet, nullptr, std::nullopt}); }
};

}  // namespace zavren::test
