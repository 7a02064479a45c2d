// The server side of the backend: connecting, the first mirror of the
// server's state, the subscription events that keep it current, the loss of
// the server, and keeping the running taps' recordings in step.
#include <algorithm>
#include <string_view>

#include "plattform/pulse/pulse_diagnose.h"
#include "plattform/pulse/pulse_hal.h"
#include "coreaudio/tap_regeln.h"

namespace zavren::pulse {

namespace {

StromEintrag stromAus(std::uint32_t index, std::uint32_t client, std::uint32_t ziel, bool corked,
                      const pa_proplist* eigenschaften) {
  StromEintrag s;
  s.index = index;
  s.client = client;
  s.ziel = ziel;
  s.corked = corked;
  s.kennzeichen = kennzeichenAus(eigenschaften);
  return s;
}

constexpr int kListenAnzahl = 6;  // server, clients, sinks, sources, sink-inputs, source-outputs

}  // namespace

PulseHAL::PulseHAL(AppIDVon appIDVon) : appIDVon_(std::move(appIDVon)) {}

PulseHAL::~PulseHAL() {
  // The procedures end first (their rounds may run on the loop's thread),
  // then the recordings go with the loop's lock held, and the loop stops
  // last: the connection's end waits for its thread, so no callback runs
  // into a half-destroyed object.
  std::vector<ProzedurTabelle<PulseIOFaden>::Eintrag> procs;
  {
    std::lock_guard sperre(mutex_);
    procs = ioProcs_.alleEntnehmen();
  }
  for (auto& [id, proc] : procs) proc->zerstoeren();
  if (verbindung_) {
    {
      PulseVerbindung::Sperre sperre(*verbindung_);
      nachfrage_.reset();
      laufend_.clear();
      schliessend_.clear();
    }
    verbindung_.reset();
  }
}

std::shared_ptr<PulseHAL> PulseHAL::verbinden(std::chrono::milliseconds frist, AppIDVon appIDVon,
                                              std::string server) {
  auto hal = std::make_shared<PulseHAL>(std::move(appIDVon));
  hal->verbindung_ =
      std::make_unique<PulseVerbindung>(static_cast<PulseVerbindung::Beobachter&>(*hal), std::move(server));
  // Made before the loop runs, and answered on its thread.
  hal->nachfrage_ = std::make_unique<PulseStandardNachfrage>(
      *hal->verbindung_, [h = hal.get()](const std::string& name) {
        h->spiegeln([&name](PulseVerzeichnis& v) { v.standardSinkSetzen(name); });
      });
  if (!hal->verbindung_->starten()) return nullptr;
  std::unique_lock sperre(hal->mutex_);
  // A missing server fails at once; one that does not answer, after `frist`.
  hal->synchronWecker_.wait_for(sperre, frist, [&] { return hal->synchron_ || hal->ersterVersuchGescheitert_; });
  if (!hal->synchron_) {
    sperre.unlock();
    return nullptr;  // the destructor stops the loop
  }
  return hal;
}

// ---- connection -----------------------------------------------------------------

void PulseHAL::verbunden(pa_context* kontext, std::uint64_t generation) {
  {
    std::lock_guard sperre(mutex_);
    kontext_ = kontext;
    generation_ = generation;
    synchron_ = false;
    verzeichnis_.leeren();
    verzeichnis_.eigenerClientSetzen(pa_context_get_index(kontext));
  }
  pa_context_set_subscribe_callback(kontext, &PulseHAL::ereignis, this);
  const auto maske = static_cast<pa_subscription_mask_t>(
      PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT |
      PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_CLIENT | PA_SUBSCRIPTION_MASK_SERVER);
  // Subscribed before the lists are asked for: nothing that changes in
  // between is missed, and an update applied twice does no harm.
  // A request that does not go out means a connection that is failing: it
  // is reported, and the mirror stays unfinished until the connection's
  // end (which follows) starts it anew; its list is not counted as done,
  // so nobody reads a mirror with a list missing.
  vorgangLoslassen("pa_context_subscribe", pa_context_subscribe(kontext, maske, nullptr, nullptr), kontext);
  ausstehendeListen_ = kListenAnzahl;
  vorgangLoslassen("pa_context_get_server_info",
                   pa_context_get_server_info(kontext, &PulseHAL::ersteServerInfo, this), kontext);
  vorgangLoslassen("pa_context_get_client_info_list",
                   pa_context_get_client_info_list(kontext, &ersteListe<&PulseHAL::clientInfo, pa_client_info>, this),
                   kontext);
  vorgangLoslassen("pa_context_get_sink_info_list",
                   pa_context_get_sink_info_list(kontext, &ersteListe<&PulseHAL::sinkInfo, pa_sink_info>, this),
                   kontext);
  vorgangLoslassen("pa_context_get_source_info_list",
                   pa_context_get_source_info_list(kontext, &ersteListe<&PulseHAL::quellenInfo, pa_source_info>, this),
                   kontext);
  vorgangLoslassen(
      "pa_context_get_sink_input_info_list",
      pa_context_get_sink_input_info_list(kontext, &ersteListe<&PulseHAL::sinkInputInfo, pa_sink_input_info>, this),
      kontext);
  vorgangLoslassen("pa_context_get_source_output_info_list",
                   pa_context_get_source_output_info_list(
                       kontext, &ersteListe<&PulseHAL::sourceOutputInfo, pa_source_output_info>, this),
                   kontext);
}

template <auto Aktualisieren, class Info>
void PulseHAL::ersteListe(pa_context* c, const Info* i, int eol, void* selbst) {
  Aktualisieren(c, i, eol, selbst);
  if (eol != 0) static_cast<PulseHAL*>(selbst)->listeFertig(c);
}

void PulseHAL::ersteServerInfo(pa_context* c, const pa_server_info* i, void* selbst) {
  serverInfo(c, i, selbst);
  static_cast<PulseHAL*>(selbst)->listeFertig(c);
}

void PulseHAL::listeFertig(pa_context* c) {
  if (ausstehendeListen_ <= 0) return;
  if (--ausstehendeListen_ > 0) return;
  std::vector<Zustellung> zustellungen;
  {
    std::lock_guard sperre(mutex_);
    if (c != kontext_) return;
    synchron_ = true;
    // Everything may be new: the default device above all (a returning
    // server is a device change for whoever records).
    listener_.melden(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, zustellungen);
    listener_.melden(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, zustellungen);
    listener_.melden(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList, zustellungen);
  }
  synchronWecker_.notify_all();
  ListenerRegister::zustellen(zustellungen);
  stroemeAbgleichen();
}

void PulseHAL::standardErfragen(pa_context* kontext) {
  if (pipewire_) {
    standardVielleichtNeu();
    return;
  }
  vorgangLoslassen("pa_context_get_server_info", pa_context_get_server_info(kontext, &PulseHAL::serverInfo, this),
                   kontext);
}

void PulseHAL::standardVielleichtNeu() {
  if (pipewire_ && nachfrage_) nachfrage_->anstossen();
}

void PulseHAL::verloren() {
  std::vector<Zustellung> zustellungen;
  {
    std::lock_guard sperre(mutex_);
    const Stand vorher = standNehmen();
    kontext_ = nullptr;
    synchron_ = false;
    verlorenSeit_ = std::chrono::steady_clock::now();
    verzeichnis_.leeren();
    vergleichen(vorher, zustellungen);
    // Whoever records hears of it even when the old default is not listed
    // any more by then: the server that served the device is gone.
    if (vorher.standard == kAudioObjectUnknown)
      listener_.melden(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, zustellungen);
  }
  ausstehendeListen_ = 0;
  ListenerRegister::zustellen(zustellungen);
  // The recordings fail on their own (the server fails every stream).
}

void PulseHAL::versuchGescheitert() {
  {
    std::lock_guard sperre(mutex_);
    if (generation_ != 0) return;  // later attempts only matter to whoever waits for a return
    ersterVersuchGescheitert_ = true;
  }
  synchronWecker_.notify_all();
}

bool PulseHAL::takt() {
  // pipewire-pulse does not always tell when a stream follows the default
  // sink to another one (docs/linux.md: at times no event for the move): while a
  // tap records, the playback streams are read anew twice a second; on
  // pipewire-pulse five times a second while the tap records streams one by
  // one, whose recordings follow a moved stream to its new sink and keep it
  // in the capture until the move is seen (PulseAudio ends such a recording
  // itself). Ticks may come a little early, so the reads are due that much
  // sooner.
  const std::uint64_t jetzt = pa_rtclock_now();
  if (!laufend_.empty() && jetzt + PulseVerbindung::kTaktSpielraumMikros >= naechstesLesen_) {
    const bool einzeln = pipewire_ && std::any_of(laufend_.begin(), laufend_.end(), [](const auto& eintrag) {
      return eintrag.second.aufnahme->einzeln();
    });
    naechstesLesen_ = jetzt + (einzeln ? 200'000 : 500'000);
    if (pa_context* kontext = verbindung_ ? verbindung_->kontext() : nullptr) {
      vorgangLoslassen("pa_context_get_sink_input_info_list",
                       pa_context_get_sink_input_info_list(kontext, &PulseHAL::sinkInputInfo, this), kontext);
    }
  }
  if (nachfrage_) nachfrage_->takt();
  for (auto& [id, lauf] : laufend_) lauf.aufnahme->aufraeumen();
  for (auto& a : schliessend_) a->aufraeumen();
  std::erase_if(schliessend_, [](const std::shared_ptr<PulseAufnahme>& a) { return a->offen() == 0; });
  // Nothing recorded and nothing asked: the slow tick still reads the
  // streams twice a second, which is all a silent tap needs.
  return schliessend_.empty() && (!nachfrage_ || nachfrage_->ruhig()) &&
         std::all_of(laufend_.begin(), laufend_.end(), [](const auto& e) { return e.second.aufnahme->ruhig(); });
}

// ---- mirror updates -------------------------------------------------------------

template <class Aenderung>
void PulseHAL::spiegeln(Aenderung&& aenderung) {
  std::vector<Zustellung> zustellungen;
  bool einmalVerloren = false;
  {
    std::lock_guard sperre(mutex_);
    const Stand vorher = standNehmen();
    aenderung(verzeichnis_);
    if (synchron_) vergleichen(vorher, zustellungen);
    einmalVerloren = verlorenSeit_ != std::chrono::steady_clock::time_point{};
  }
  // Whoever waits for a returning server's default sink looks again.
  if (einmalVerloren) synchronWecker_.notify_all();
  ListenerRegister::zustellen(zustellungen);
}

void PulseHAL::ereignis(pa_context* c, pa_subscription_event_type_t t, std::uint32_t index, void* selbst) {
  auto* hal = static_cast<PulseHAL*>(selbst);
  const unsigned art = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  const unsigned bereich = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const bool weg = art == PA_SUBSCRIPTION_EVENT_REMOVE;
  auto loslassen = [c](pa_operation* o) { vorgangLoslassen("pa_context_get_info", o, c); };
  switch (bereich) {
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
      if (weg) {
        hal->spiegeln([index](PulseVerzeichnis& v) { v.sinkInputEntfernen(index); });
        hal->stroemeAbgleichen();
      } else {
        loslassen(pa_context_get_sink_input_info(c, index, &PulseHAL::sinkInputInfo, hal));
      }
      break;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
      if (weg) hal->spiegeln([index](PulseVerzeichnis& v) { v.sourceOutputEntfernen(index); });
      else loslassen(pa_context_get_source_output_info(c, index, &PulseHAL::sourceOutputInfo, hal));
      break;
    case PA_SUBSCRIPTION_EVENT_CLIENT:
      if (weg) hal->spiegeln([index](PulseVerzeichnis& v) { v.clientEntfernen(index); });
      else loslassen(pa_context_get_client_info(c, index, &PulseHAL::clientInfo, hal));
      break;
    case PA_SUBSCRIPTION_EVENT_SINK:
      // A sink that comes, goes or changes its state may have become the
      // default, or stopped being it: where a new default shows when the
      // server's own event does not come.
      hal->standardVielleichtNeu();
      if (weg) {
        hal->spiegeln([index](PulseVerzeichnis& v) { v.sinkEntfernen(index); });
        hal->stroemeAbgleichen();
      } else {
        loslassen(pa_context_get_sink_info_by_index(c, index, &PulseHAL::sinkInfo, hal));
      }
      break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
      if (weg) hal->spiegeln([index](PulseVerzeichnis& v) { v.quelleEntfernen(index); });
      else loslassen(pa_context_get_source_info_by_index(c, index, &PulseHAL::quellenInfo, hal));
      break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
      hal->standardErfragen(c);
      break;
    default:
      break;
  }
}

void PulseHAL::serverInfo(pa_context* c, const pa_server_info* i, void* selbst) {
  auto* hal = static_cast<PulseHAL*>(selbst);
  if (i == nullptr) PulseDiagnose::melden("pa_context_get_server_info", c);
  if (i != nullptr) {
    hal->pipewire_ =
        i->server_name != nullptr && std::string_view(i->server_name).find("PipeWire") != std::string_view::npos;
    std::string name = i->default_sink_name ? i->default_sink_name : "";
    hal->spiegeln([&name](PulseVerzeichnis& v) { v.standardSinkSetzen(name); });
  }
}

void PulseHAL::clientInfo(pa_context* c, const pa_client_info* i, int eol, void* selbst) {
  auto* hal = static_cast<PulseHAL*>(selbst);
  if (eol < 0) PulseDiagnose::melden("pa_context_get_client_info", c);
  if (eol != 0) return;
  ClientEintrag e{i->index, kennzeichenAus(i->proplist)};
  hal->spiegeln([&e](PulseVerzeichnis& v) { v.clientSetzen(std::move(e)); });
}

void PulseHAL::sinkInfo(pa_context* c, const pa_sink_info* i, int eol, void* selbst) {
  auto* hal = static_cast<PulseHAL*>(selbst);
  if (eol < 0) PulseDiagnose::melden("pa_context_get_sink_info", c);
  if (eol != 0) return;
  SinkEintrag e;
  e.index = i->index;
  e.name = i->name ? i->name : "";
  e.rate = i->sample_spec.rate;
  e.kanaele = i->sample_spec.channels;
  e.monitorQuelle = i->monitor_source_name ? i->monitor_source_name : "";
  hal->spiegeln([&e](PulseVerzeichnis& v) { v.sinkSetzen(std::move(e)); });
}

void PulseHAL::quellenInfo(pa_context* c, const pa_source_info* i, int eol, void* selbst) {
  auto* hal = static_cast<PulseHAL*>(selbst);
  if (eol < 0) PulseDiagnose::melden("pa_context_get_source_info", c);
  if (eol != 0) return;
  QuellenEintrag e{i->index, i->monitor_of_sink != PA_INVALID_INDEX};
  hal->spiegeln([&e](PulseVerzeichnis& v) { v.quelleSetzen(e); });
}

void PulseHAL::sinkInputInfo(pa_context* c, const pa_sink_input_info* i, int eol, void* selbst) {
  auto* hal = static_cast<PulseHAL*>(selbst);
  if (eol < 0) PulseDiagnose::melden("pa_context_get_sink_input_info", c);
  if (eol != 0) return;
  StromEintrag e = stromAus(i->index, i->client, i->sink, i->corked != 0, i->proplist);
  bool geaendert = true;
  bool verschoben = false;
  hal->spiegeln([&e, &geaendert, &verschoben](PulseVerzeichnis& v) {
    if (auto alt = v.sinkInputs().find(e.index); alt != v.sinkInputs().end()) {
      verschoben = alt->second.ziel != PA_INVALID_INDEX && alt->second.ziel != e.ziel;
      geaendert = alt->second.ziel != e.ziel || alt->second.corked != e.corked;
    }
    v.sinkInputSetzen(std::move(e));
  });
  if (!geaendert) return;
  // A stream that moved may have followed a new default sink.
  if (verschoben) hal->standardVielleichtNeu();
  // It changed: a recording that ended for it may be made again.
  for (auto& [id, lauf] : hal->laufend_) lauf.aufnahme->erneutVersuchen(i->index);
  hal->stroemeAbgleichen();
}

void PulseHAL::sourceOutputInfo(pa_context* c, const pa_source_output_info* i, int eol, void* selbst) {
  auto* hal = static_cast<PulseHAL*>(selbst);
  if (eol < 0) PulseDiagnose::melden("pa_context_get_source_output_info", c);
  if (eol != 0) return;
  StromEintrag e = stromAus(i->index, i->client, i->source, i->corked != 0, i->proplist);
  hal->spiegeln([&e](PulseVerzeichnis& v) { v.sourceOutputSetzen(std::move(e)); });
}

// ---- the running taps' recordings --------------------------------------------------

AufnahmeWunsch PulseHAL::gewuenscht(AudioObjectID tap) {
  std::lock_guard sperre(mutex_);
  AufnahmeWunsch ergebnis;
  auto t = taps_.find(tap);
  if (t == taps_.end() || t->second.generation != generation_ || !synchron_) return ergebnis;
  const TapObjekt& to = t->second;
  // This program's own playback, were there any, is never part of a mix.
  const std::uint32_t eigenerClient = verzeichnis_.eigenerClient();
  for (const auto& [index, s] : verzeichnis_.sinkInputs()) {
    if (s.ziel != to.ziel.sinkIndex || s.corked || s.client == eigenerClient) continue;
    if (tapSchliesstEin(to.beschreibung, verzeichnis_.besitzerVonSinkInput(index))) ergebnis.enthalten.push_back(index);
    else ergebnis.ausgeschlossenSpielt = true;
  }
  return ergebnis;
}

void PulseHAL::stroemeAbgleichen() {
  for (auto& [id, lauf] : laufend_) lauf.aufnahme->abgleichen(gewuenscht(lauf.tap));
}

void PulseHAL::offenZaehlen(AudioObjectID tap, AudioObjectID aggregat, int schritt) {
  std::vector<Zustellung> zustellungen;
  {
    std::lock_guard sperre(mutex_);
    const Stand vorher = standNehmen();
    if (auto t = taps_.find(tap); t != taps_.end()) t->second.offen += schritt;
    if (auto a = aggregate_.find(aggregat); a != aggregate_.end()) a->second.offen += schritt;
    vergleichen(vorher, zustellungen);
  }
  ListenerRegister::zustellen(zustellungen);
}

}  // namespace zavren::pulse
