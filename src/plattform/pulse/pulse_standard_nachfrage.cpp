#include "plattform/pulse/pulse_standard_nachfrage.h"

#include <pulse/rtclock.h>

#include "plattform/pulse/pulse_diagnose.h"

namespace zavren::pulse {

namespace {

constexpr std::uint64_t kFrageFristMikros = 1'000'000;
// A question that failed or went unanswered is asked anew this many times:
// a loaded server may be slow to take a new connection, and a reason to ask
// that is dropped would leave the default stale. A server that is gone
// fails the main connection as well, which brings the default anew.
constexpr int kWiederholungen = 3;

}  // namespace

PulseStandardNachfrage::PulseStandardNachfrage(PulseVerbindung& verbindung, Antwort antwort)
    : verbindung_(verbindung), antwort_(std::move(antwort)) {}

PulseStandardNachfrage::~PulseStandardNachfrage() { schliessen(); }

void PulseStandardNachfrage::anstossen() {
  fehlversuche_ = 0;  // a new reason to ask, with retries of its own
  if (kontext_ != nullptr) {
    nochmal_ = true;
    return;
  }
  fragen();
}

void PulseStandardNachfrage::takt() {
  if (kontext_ == nullptr && !ohneVerbindung_) return;
  if (kontext_ != nullptr && !erledigt_ && pa_rtclock_now() - seit_ < kFrageFristMikros) return;
  schliessen();
  ohneVerbindung_ = false;
  if (!beantwortet_ && fehlversuche_ < kWiederholungen) {
    ++fehlversuche_;
    nochmal_ = true;
  }
  if (nochmal_) fragen();
}

void PulseStandardNachfrage::fragen() {
  nochmal_ = false;
  erledigt_ = false;
  beantwortet_ = false;
  seit_ = pa_rtclock_now();
  kontext_ = verbindung_.weitererKontext();
  if (kontext_ == nullptr) {
    // None to be had now (weitererKontext has said why): a question that
    // went unanswered, asked anew on a later tick.
    ohneVerbindung_ = true;
    verbindung_.taktBald();
    return;
  }
  pa_context_set_state_callback(kontext_, &PulseStandardNachfrage::zustand, this);
  verbindung_.taktBald();  // the tick closes it and looks after its deadline
}

void PulseStandardNachfrage::schliessen() {
  if (kontext_ == nullptr) return;
  kontextSchliessen(kontext_);
  kontext_ = nullptr;
}

void PulseStandardNachfrage::zustand(pa_context* c, void* selbst) {
  auto* n = static_cast<PulseStandardNachfrage*>(selbst);
  if (c != n->kontext_ || n->erledigt_) return;
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
      if (!vorgangLoslassen("pa_context_get_server_info",
                            pa_context_get_server_info(c, &PulseStandardNachfrage::info, n), c))
        n->erledigt_ = true;
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      n->erledigt_ = true;
      break;
    default:
      break;
  }
}

void PulseStandardNachfrage::info(pa_context* c, const pa_server_info* i, void* selbst) {
  auto* n = static_cast<PulseStandardNachfrage*>(selbst);
  if (c != n->kontext_ || n->erledigt_) return;
  n->erledigt_ = true;
  if (i == nullptr) {
    PulseDiagnose::melden("pa_context_get_server_info", c);
    return;
  }
  n->beantwortet_ = true;
  n->antwort_(i->default_sink_name ? i->default_sink_name : "");
}

}  // namespace zavren::pulse
