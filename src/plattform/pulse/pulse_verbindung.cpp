#include "plattform/pulse/pulse_verbindung.h"

#include "plattform/pulse/pulse_diagnose.h"

#include <pulse/rtclock.h>
#include <pulse/timeval.h>

namespace zavren::pulse {

namespace {

constexpr std::uint64_t kTaktMikros = 100'000;
constexpr std::uint64_t kWiederholMikros = 500'000;
constexpr std::uint64_t kAntwortFristMikros = 1'000'000;

}  // namespace

PulseVerbindung::PulseVerbindung(Beobachter& beobachter, std::string server)
    : beobachter_(beobachter), server_(std::move(server)) {}

PulseVerbindung::~PulseVerbindung() {
  if (schleife_ == nullptr) return;
  pa_threaded_mainloop_lock(schleife_);
  aus_ = true;
  if (wecker_) api_->time_free(wecker_);
  wecker_ = nullptr;
  kontextVerwerfen();
  pa_threaded_mainloop_unlock(schleife_);
  pa_threaded_mainloop_stop(schleife_);
  pa_threaded_mainloop_free(schleife_);
}

bool PulseVerbindung::starten() {
  schleife_ = pa_threaded_mainloop_new();
  if (schleife_ == nullptr) return false;
  pa_threaded_mainloop_set_name(schleife_, "zavren-pulse");
  api_ = pa_threaded_mainloop_get_api(schleife_);
  if (pa_threaded_mainloop_start(schleife_) < 0) return false;
  pa_threaded_mainloop_lock(schleife_);
  versuchen();
  weckerStellen(kTaktMikros);
  pa_threaded_mainloop_unlock(schleife_);
  return true;
}

PulseVerbindung::Sperre::Sperre(PulseVerbindung& v)
    : v_(v), gesperrt_(!pa_threaded_mainloop_in_thread(v.schleife_)) {
  if (gesperrt_) pa_threaded_mainloop_lock(v_.schleife_);
}

PulseVerbindung::Sperre::~Sperre() {
  if (gesperrt_) pa_threaded_mainloop_unlock(v_.schleife_);
}

void PulseVerbindung::versuchen() {
  kontextVerwerfen();
  pa_proplist* eigenschaften = pa_proplist_new();
  pa_proplist_sets(eigenschaften, PA_PROP_APPLICATION_NAME, "zavren-audio");
  // Audio comes through the socket, on this connection and on every other
  // one: a connection that shares memory with PulseAudio maps a pool of the
  // server's of its own, whose slots the server cycles through, so each
  // recording grew the tool by 1.5 MiB within seconds and by some 4 MiB
  // within a minute. The copy of a few kB per fragment costs next to nothing.
  pa_proplist_sets(eigenschaften, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "1");
  kontext_ = pa_context_new_with_proplist(api_, "zavren-audio", eigenschaften);
  pa_proplist_free(eigenschaften);
  versuchSeit_ = pa_rtclock_now();
  naechsterVersuch_ = versuchSeit_ + kWiederholMikros;
  if (kontext_ == nullptr) return;
  pa_context_set_state_callback(kontext_, &PulseVerbindung::zustandGeaendert, this);
  // The usual client rules pick the server; a missing one is never started.
  const char* server = server_.empty() ? nullptr : server_.c_str();
  if (pa_context_connect(kontext_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    PulseDiagnose::melden("pa_context_connect", kontext_);
    kontextVerwerfen();
    beobachter_.versuchGescheitert();
  }
}

pa_context* PulseVerbindung::weitererKontext() const {
  if (api_ == nullptr) return nullptr;
  pa_proplist* eigenschaften = pa_proplist_new();
  pa_proplist_sets(eigenschaften, PA_PROP_APPLICATION_NAME, "zavren-audio");
  pa_proplist_sets(eigenschaften, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "1");
  pa_context* k = pa_context_new_with_proplist(api_, "zavren-audio", eigenschaften);
  pa_proplist_free(eigenschaften);
  if (k == nullptr) return nullptr;
  const char* server = server_.empty() ? nullptr : server_.c_str();
  if (pa_context_connect(k, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    PulseDiagnose::melden("pa_context_connect", k);
    pa_context_unref(k);
    return nullptr;
  }
  return k;
}

void PulseVerbindung::kontextVerwerfen() {
  if (kontext_ == nullptr) return;
  pa_context_set_state_callback(kontext_, nullptr, nullptr);
  pa_context_disconnect(kontext_);
  pa_context_unref(kontext_);
  kontext_ = nullptr;
  bereit_ = false;
}

void PulseVerbindung::zustandGeaendert(pa_context* c, void* selbst) {
  auto* v = static_cast<PulseVerbindung*>(selbst);
  if (c != v->kontext_ || v->aus_) return;
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
      v->bereit_ = true;
      v->versuchSeit_ = 0;
      v->beobachter_.verbunden(c, ++v->generation_);
      break;
    case PA_CONTEXT_FAILED:
      PulseDiagnose::melden("pa_context_connect", c);
      [[fallthrough]];
    case PA_CONTEXT_TERMINATED: {
      const bool warBereit = v->bereit_;
      v->bereit_ = false;
      v->versuchSeit_ = 0;
      // Freed by the next attempt (not from inside its own callback).
      if (warBereit) {
        v->beobachter_.verloren();
      } else {
        v->beobachter_.versuchGescheitert();
      }
      break;
    }
    default:
      break;
  }
}

void PulseVerbindung::weckerStellen(std::uint64_t inMikros) {
  struct timeval tv;
  pa_gettimeofday(&tv);
  pa_timeval_add(&tv, inMikros);
  if (wecker_ == nullptr) {
    wecker_ = api_->time_new(api_, &tv, &PulseVerbindung::zeitErreicht, this);
  } else {
    api_->time_restart(wecker_, &tv);
  }
}

void PulseVerbindung::zeitErreicht(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* selbst) {
  auto* v = static_cast<PulseVerbindung*>(selbst);
  if (v->aus_) return;
  const std::uint64_t jetzt = pa_rtclock_now();
  if (!v->bereit_) {
    const bool keinVersuch = v->kontext_ == nullptr || v->versuchSeit_ == 0;
    const bool zuLange = v->versuchSeit_ != 0 && jetzt - v->versuchSeit_ >= kAntwortFristMikros;
    if ((keinVersuch && jetzt >= v->naechsterVersuch_) || zuLange) v->versuchen();
  }
  v->beobachter_.takt();
  v->weckerStellen(kTaktMikros);
}

}  // namespace zavren::pulse
