// Small in-test stand-ins for the platform seams: an audio system answering
// from a table of properties, a process table with running applications, and
// a fixture that installs them and restores the process's platform after.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coreaudio/audio_hal.h"
#include "coreaudio/cf_string.h"
#include "coreaudio/plattform.h"
#include "coreaudio/prozess_identitaet.h"
#include "hilfen/audio_hal_attrappe.h"

namespace zavren::test {

// Answers property reads from a table keyed by (object, selector). Only the
// two property calls are of interest here; everything else is unsupported.
class HALAttrappe final : public AudioHALAttrappe {
 public:
  struct Eigenschaft {
    OSStatus groessenStatus = 0;               // answer of the size query
    OSStatus status = 0;                       // answer of the data read
    std::vector<std::uint8_t> bytes;           // value of a fixed-size or list property
    std::optional<std::uint32_t> groesse;      // size the size query reports (default: bytes)
    std::optional<std::uint32_t> geschrieben;  // size the data read reports (default: bytes copied)
    bool istText = false;
    std::optional<std::string> text;           // absent: a null reference
  };

  struct Aufruf {
    std::string funktion;  // "Size" or "Data"
    AudioObjectID objekt;
    AudioObjectPropertySelector selektor;
    AudioObjectPropertyScope bereich;
    std::uint32_t groesse;  // the in/out size passed in (data reads)
  };

  template <class T>
  Eigenschaft& wert(AudioObjectID objekt, AudioObjectPropertySelector selektor, T w) {
    auto& e = tabelle_[{objekt, selektor}];
    e.bytes.resize(sizeof(T));
    std::memcpy(e.bytes.data(), &w, sizeof(T));
    return e;
  }
  Eigenschaft& liste(AudioObjectID objekt, AudioObjectPropertySelector selektor,
                     const std::vector<AudioObjectID>& ids) {
    auto& e = tabelle_[{objekt, selektor}];
    e.bytes.resize(ids.size() * sizeof(AudioObjectID));
    if (!ids.empty()) std::memcpy(e.bytes.data(), ids.data(), e.bytes.size());
    return e;
  }
  Eigenschaft& text(AudioObjectID objekt, AudioObjectPropertySelector selektor, std::optional<std::string> t) {
    auto& e = tabelle_[{objekt, selektor}];
    e.istText = true;
    e.text = std::move(t);
    return e;
  }
  Eigenschaft& eigenschaft(AudioObjectID objekt, AudioObjectPropertySelector selektor) {
    return tabelle_[{objekt, selektor}];
  }

  // A process object with the four properties the inventory reads.
  void prozess(AudioObjectID objekt, pid_t pid, std::optional<std::string> bundle, bool eingabe = false,
               bool ausgabe = false) {
    wert<std::int32_t>(objekt, kAudioProcessPropertyPID, pid);
    wert<std::uint32_t>(objekt, kAudioProcessPropertyIsRunningInput, eingabe ? 1 : 0);
    wert<std::uint32_t>(objekt, kAudioProcessPropertyIsRunningOutput, ausgabe ? 1 : 0);
    text(objekt, kAudioProcessPropertyBundleID, std::move(bundle));
  }

  // Selectors read from one object, in call order.
  std::vector<AudioObjectPropertySelector> gelesen(AudioObjectID objekt) const {
    std::vector<AudioObjectPropertySelector> s;
    for (const auto& a : aufrufe)
      if (a.objekt == objekt) s.push_back(a.selektor);
    return s;
  }

  // pid → process object for the translation property; a missing pid
  // answers unbekanntesObjekt.
  std::map<pid_t, AudioObjectID> prozessObjekte;
  OSStatus uebersetzungsStatus = 0;
  std::optional<pid_t> letzterQualifier;

  std::vector<Aufruf> aufrufe;

  OSStatus AudioObjectGetPropertyDataSize(AudioObjectID objekt, const AudioObjectPropertyAddress* adr,
                                          std::uint32_t, const void*, std::uint32_t* groesse) override {
    aufrufe.push_back({"Size", objekt, adr->mSelector, adr->mScope, 0});
    auto it = tabelle_.find({objekt, adr->mSelector});
    if (it == tabelle_.end()) return kAudioHardwareUnknownPropertyError;
    if (it->second.groessenStatus != 0) return it->second.groessenStatus;
    *groesse = it->second.groesse.value_or(static_cast<std::uint32_t>(it->second.bytes.size()));
    return 0;
  }

  OSStatus AudioObjectGetPropertyData(AudioObjectID objekt, const AudioObjectPropertyAddress* adr,
                                      std::uint32_t qualifierGroesse, const void* qualifier,
                                      std::uint32_t* groesse, void* ziel) override {
    aufrufe.push_back({"Data", objekt, adr->mSelector, adr->mScope, *groesse});
    if (adr->mSelector == kAudioHardwarePropertyTranslatePIDToProcessObject) {
      if (qualifierGroesse != sizeof(pid_t) || qualifier == nullptr) return kAudioHardwareBadPropertySizeError;
      pid_t pid;
      std::memcpy(&pid, qualifier, sizeof(pid));
      letzterQualifier = pid;
      if (uebersetzungsStatus != 0) return uebersetzungsStatus;
      auto it = prozessObjekte.find(pid);
      AudioObjectID id = it == prozessObjekte.end() ? AudioObjectID{kAudioObjectUnknown} : it->second;
      std::memcpy(ziel, &id, sizeof(id));
      *groesse = sizeof(id);
      return 0;
    }
    auto it = tabelle_.find({objekt, adr->mSelector});
    if (it == tabelle_.end()) return kAudioHardwareUnknownPropertyError;
    const auto& e = it->second;
    if (e.status != 0) return e.status;
    if (e.istText) {
      CFStringRef ref = e.text ? CFStringCreateWithBytes(*e.text) : nullptr;
      std::memcpy(ziel, &ref, sizeof(ref));
      *groesse = sizeof(ref);
      return 0;
    }
    std::uint32_t n = std::min<std::uint32_t>(*groesse, static_cast<std::uint32_t>(e.bytes.size()));
    if (n > 0) std::memcpy(ziel, e.bytes.data(), n);
    *groesse = e.geschrieben.value_or(n);
    return 0;
  }

 private:
  std::map<std::pair<AudioObjectID, AudioObjectPropertySelector>, Eigenschaft> tabelle_;
};

// A process table and running-application service from plain maps. Records
// what it is asked, so tests can tell which sources were consulted.
class IdentitaetAttrappe final : public ProzessIdentitaet {
 public:
  std::map<pid_t, LaufendeApp> apps;  // by pid; visible or not
  std::map<pid_t, pid_t> eltern;
  std::map<pid_t, std::string> pfade;
  std::map<pid_t, std::string> namen;
  // Responsible pid per pid (a pid not listed is responsible for itself).
  std::map<pid_t, pid_t> verantwortliche;
  bool hatVerantwortlichkeit = true;

  std::atomic<int> verantwortlichkeitGesucht{0};

  // An application at `pid` (visible unless the policy is the prohibited one
  // or the identifier is absent).
  LaufendeApp& app(pid_t pid, std::optional<std::string> bundle, std::optional<std::string> name,
                   int policy = 0) {
    auto& a = apps[pid];
    a.processIdentifier = pid;
    a.bundleIdentifier = std::move(bundle);
    a.localizedName = std::move(name);
    a.activationPolicy = policy;
    return a;
  }

  std::vector<pid_t> appAbfragen() {
    std::lock_guard sperre(mutex_);
    return appAbfragen_;
  }
  std::vector<std::string> bundleAbfragen() {
    std::lock_guard sperre(mutex_);
    return bundleAbfragen_;
  }

  std::optional<LaufendeApp> runningApplicationWithProcessIdentifier(pid_t pid) override {
    std::lock_guard sperre(mutex_);
    appAbfragen_.push_back(pid);
    auto it = apps.find(pid);
    if (it == apps.end()) return std::nullopt;
    return it->second;
  }
  std::vector<LaufendeApp> runningApplicationsWithBundleIdentifier(const std::string& bundle) override {
    std::lock_guard sperre(mutex_);
    bundleAbfragen_.push_back(bundle);
    std::vector<LaufendeApp> treffer;
    for (const auto& [pid, a] : apps)
      if (a.bundleIdentifier == bundle) treffer.push_back(a);
    return treffer;
  }
  std::optional<pid_t> proc_pidinfo_ppid(pid_t pid) override { return finde(eltern, pid); }
  std::optional<std::string> proc_pidpath(pid_t pid) override { return finde(pfade, pid); }
  std::optional<std::string> proc_name(pid_t pid) override { return finde(namen, pid); }
  VerantwortlicherProzessFn responsibility_get_pid_responsible_for_pid() override {
    ++verantwortlichkeitGesucht;
    if (!hatVerantwortlichkeit) return {};
    return [this](pid_t pid) {
      std::lock_guard sperre(mutex_);
      auto it = verantwortliche.find(pid);
      return it == verantwortliche.end() ? pid : it->second;
    };
  }

 private:
  template <class M>
  std::optional<typename M::mapped_type> finde(const M& m, pid_t pid) {
    std::lock_guard sperre(mutex_);
    auto it = m.find(pid);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
  std::mutex mutex_;
  std::vector<pid_t> appAbfragen_;
  std::vector<std::string> bundleAbfragen_;
};

// Installs fresh stand-ins for the test and puts the process's own platform
// back afterwards.
class PlattformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alt_ = plattform();
    installieren();
  }
  void TearDown() override { plattformSetzen(alt_); }

  // Installs the current stand-ins (again, after a test replaced one).
  void installieren() {
    Plattform p;
    p.hal = hal_;
    p.identitaet = identitaet_;
    p.tcc = tcc_;
    plattformSetzen(std::move(p));
  }

  std::shared_ptr<HALAttrappe> hal_ = std::make_shared<HALAttrappe>();
  std::shared_ptr<IdentitaetAttrappe> identitaet_ = std::make_shared<IdentitaetAttrappe>();
  std::shared_ptr<TCCBibliothek> tcc_;

 private:
  Plattform alt_;
};

}  // namespace zavren::test
