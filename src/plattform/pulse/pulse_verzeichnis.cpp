/*
 * Keeps the server's clients, streams, sources and sinks in maps and derives audio objects from
 * them. Every change to a client or stream ends in prozesseAbgleichen, which keeps prozessIDs_,
 * prozessSchluessel_ and prozessReihe_ in step with the owners still present. Sink changes update
 * geraeteReihe_ directly alongside sinks_. The reads look owners and devices up in these tables
 * and never change them.
 */
#include "plattform/pulse/pulse_verzeichnis.h"

#include <algorithm>
#include <set>

namespace zavren::pulse {

void PulseVerzeichnis::clientSetzen(ClientEintrag c) {
  clients_[c.index] = std::move(c);
  prozesseAbgleichen();
}

void PulseVerzeichnis::clientEntfernen(std::uint32_t index) {
  clients_.erase(index);
  prozesseAbgleichen();
}

void PulseVerzeichnis::sinkInputSetzen(StromEintrag s) {
  sinkInputs_[s.index] = std::move(s);
  prozesseAbgleichen();
}

void PulseVerzeichnis::sinkInputEntfernen(std::uint32_t index) {
  sinkInputs_.erase(index);
  prozesseAbgleichen();
}

void PulseVerzeichnis::sourceOutputSetzen(StromEintrag s) {
  sourceOutputs_[s.index] = std::move(s);
  prozesseAbgleichen();
}

void PulseVerzeichnis::sourceOutputEntfernen(std::uint32_t index) {
  sourceOutputs_.erase(index);
  prozesseAbgleichen();
}

void PulseVerzeichnis::sinkSetzen(SinkEintrag s) {
  // A known index with the same name keeps its object id and only has its data replaced. An
  // unknown index, or one whose name changed, gets a fresh id appended to geraeteReihe_, so device
  // order follows order of arrival.
  auto it = sinks_.find(s.index);
  // A sink index that now names another sink is another device.
  if (it != sinks_.end() && it->second.sink.name != s.name) {
    sinkEntfernen(s.index);
    it = sinks_.end();
  }
  if (it == sinks_.end()) {
    const AudioObjectID id = neueID();
    sinks_[s.index] = Geraet{id, std::move(s)};
    geraeteReihe_.push_back(id);
    return;
  }
  it->second.sink = std::move(s);
}

void PulseVerzeichnis::sinkEntfernen(std::uint32_t index) {
  // An unknown index is ignored. The entry's object id is needed to remove it from geraeteReihe_,
  // so the map entry is erased last.
  auto it = sinks_.find(index);
  if (it == sinks_.end()) return;
  geraeteReihe_.erase(std::remove(geraeteReihe_.begin(), geraeteReihe_.end(), it->second.objekt),
                      geraeteReihe_.end());
  sinks_.erase(it);
}

void PulseVerzeichnis::quelleSetzen(QuellenEintrag q) { quellen_[q.index] = q; }

void PulseVerzeichnis::quelleEntfernen(std::uint32_t index) { quellen_.erase(index); }

bool PulseVerzeichnis::standardSinkSetzen(const std::string& name) {
  // Setting the same name twice returns true only the first time, so callers can report a change
  // once.
  if (name == standardSink_) return false;
  standardSink_ = name;
  return true;
}

void PulseVerzeichnis::leeren() {
  // Running prozesseAbgleichen on the emptied maps drops every process object. naechsteID_ is left
  // alone, so objects made after a reconnect get ids never used before.
  clients_.clear();
  sinkInputs_.clear();
  sourceOutputs_.clear();
  quellen_.clear();
  sinks_.clear();
  geraeteReihe_.clear();
  standardSink_.clear();
  eigenerClient_ = UINT32_MAX;
  prozesseAbgleichen();
}

std::optional<ProzessSchluessel> PulseVerzeichnis::besitzer(const StromEintrag& s) const {
  // A stream whose client is not (or not yet) in clients_ passes null instead of a client's
  // kennzeichen to schluesselVonStrom.
  auto c = clients_.find(s.client);
  return schluesselVonStrom(s.kennzeichen, c == clients_.end() ? nullptr : &c->second.kennzeichen);
}

void PulseVerzeichnis::prozesseAbgleichen() {
  // Collects every owner key still present from clients and both stream maps. Each process id
  // whose key is missing is then removed from all three process tables.
  std::set<ProzessSchluessel> da;
  for (const auto& [index, c] : clients_)
    if (auto k = schluesselVonClient(c.kennzeichen)) da.insert(*k);
  for (const auto* liste : {&sinkInputs_, &sourceOutputs_})
    for (const auto& [index, s] : *liste)
      if (auto k = besitzer(s)) da.insert(*k);

  for (auto it = prozessIDs_.begin(); it != prozessIDs_.end();) {
    if (da.count(it->first)) {
      ++it;
      continue;
    }
    prozessReihe_.erase(std::remove(prozessReihe_.begin(), prozessReihe_.end(), it->second), prozessReihe_.end());
    prozessSchluessel_.erase(it->second);
    it = prozessIDs_.erase(it);
  }
  // New owners in the order the server numbered their clients and streams.
  auto aufnehmen = [this](const std::optional<ProzessSchluessel>& k) {
    // Streams or clients without a key are skipped, as are owners that already have an id, so an
    // owner seen through several clients and streams gets exactly one id.
    if (!k || prozessIDs_.count(*k)) return;
    const AudioObjectID id = neueID();
    prozessIDs_[*k] = id;
    prozessSchluessel_[id] = *k;
    prozessReihe_.push_back(id);
  };
  for (const auto& [index, c] : clients_) aufnehmen(schluesselVonClient(c.kennzeichen));
  for (const auto* liste : {&sinkInputs_, &sourceOutputs_})
    for (const auto& [index, s] : *liste) aufnehmen(besitzer(s));
}

std::optional<ProzessAnsicht> PulseVerzeichnis::prozess(AudioObjectID objekt) const {
  // An id that is not a process object gives nullopt. Streams of this program's own client are
  // skipped, so they set neither flag nor app id.
  auto it = prozessSchluessel_.find(objekt);
  if (it == prozessSchluessel_.end()) return std::nullopt;
  ProzessAnsicht a;
  a.objekt = objekt;
  a.schluessel = it->second;
  // The portal app id wins, because serverAppID is only filled from stromID when it is still
  // empty.
  if (!a.schluessel.portalAppID.empty()) a.serverAppID = a.schluessel.portalAppID;

  // The first application.id met, sink inputs before source outputs, in index order. Only if no
  // stream gives one are the owner's clients searched; a client without an id resets stromID and
  // the loop goes on.
  std::optional<std::string> stromID;
  for (const auto& [index, s] : sinkInputs_) {
    if (s.client == eigenerClient_ || besitzer(s) != a.schluessel) continue;
    if (!s.corked) a.ausgabe = true;
    if (!stromID) stromID = s.kennzeichen.anwendungsID;
  }
  for (const auto& [index, s] : sourceOutputs_) {
    if (s.client == eigenerClient_ || besitzer(s) != a.schluessel) continue;
    auto q = quellen_.find(s.ziel);
    // Placed on a source that is known and records no other program's output.
    if (!s.corked && q != quellen_.end() && !q->second.istMonitor) a.eingabe = true;
    if (!stromID) stromID = s.kennzeichen.anwendungsID;
  }
  if (!stromID) {
    for (const auto& [index, c] : clients_) {
      if (schluesselVonClient(c.kennzeichen) != a.schluessel) continue;
      if ((stromID = c.kennzeichen.anwendungsID)) break;
    }
  }
  if (!a.serverAppID) a.serverAppID = stromID;
  return a;
}

AudioObjectID PulseVerzeichnis::prozessMitPID(pid_t pid) const {
  // Searching in order of appearance returns the oldest object when one pid belongs to several
  // owner keys.
  for (AudioObjectID id : prozessReihe_)
    if (prozessSchluessel_.at(id).pid == pid) return id;
  return kAudioObjectUnknown;
}

std::optional<AudioObjectID> PulseVerzeichnis::besitzerVonSinkInput(std::uint32_t index) const {
  auto s = sinkInputs_.find(index);
  if (s == sinkInputs_.end()) return std::nullopt;
  auto k = besitzer(s->second);
  if (!k) return std::nullopt;
  auto id = prozessIDs_.find(*k);
  if (id == prozessIDs_.end()) return std::nullopt;
  return id->second;
}

std::vector<AudioObjectID> PulseVerzeichnis::geraete() const { return geraeteReihe_; }

const Geraet* PulseVerzeichnis::geraet(AudioObjectID objekt) const {
  // sinks_ is keyed by sink index, not object id, so this is a linear search.
  for (const auto& [index, g] : sinks_)
    if (g.objekt == objekt) return &g;
  return nullptr;
}

const Geraet* PulseVerzeichnis::geraetMitSinkIndex(std::uint32_t index) const {
  auto it = sinks_.find(index);
  return it == sinks_.end() ? nullptr : &it->second;
}

AudioObjectID PulseVerzeichnis::standardGeraet() const {
  // Matched by name: a default name that no mirrored sink carries gives kAudioObjectUnknown.
  for (const auto& [index, g] : sinks_)
    if (g.sink.name == standardSink_) return g.objekt;
  return kAudioObjectUnknown;
}

}  // namespace zavren::pulse
