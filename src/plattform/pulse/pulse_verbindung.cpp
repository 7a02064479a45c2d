#include "plattform/pulse/pulse_verbindung.h"

#include "plattform/pulse/pulse_diagnose.h"

#include <poll.h>
#include <pthread.h>
#include <pulse/rtclock.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace zavren::pulse {

namespace {

constexpr std::uint64_t kTaktMikros = 100'000;
constexpr std::uint64_t kRuheTaktMikros = 500'000;  // while the observer has nothing for the tick
constexpr std::uint64_t kWiederholMikros = 500'000;
constexpr std::uint64_t kAntwortFristMikros = 1'000'000;

timespec alsTimespec(std::uint64_t mikros) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(mikros / 1'000'000);
  t.tv_nsec = static_cast<long>(mikros % 1'000'000) * 1000;
  return t;
}

}  // namespace

PulseVerbindung::PulseVerbindung(Beobachter& beobachter, std::string server)
    : beobachter_(beobachter), server_(std::move(server)) {}

PulseVerbindung::~PulseVerbindung() {
  if (schleife_ == nullptr) return;
  {
    std::lock_guard sperre(sperre_);
    aus_ = true;
    kontextVerwerfen();
    pa_mainloop_quit(schleife_, 0);  // wakes the loop
  }
  if (faden_.joinable()) faden_.join();
  pa_mainloop_free(schleife_);
}

bool PulseVerbindung::starten() {
  schleife_ = pa_mainloop_new();
  if (schleife_ == nullptr) return false;
  api_ = pa_mainloop_get_api(schleife_);
  pa_mainloop_set_poll_func(schleife_, &PulseVerbindung::pollen, this);
  vorgemerkt_.reserve(16);
  std::lock_guard sperre(sperre_);
  versuchen();
  naechsterTakt_ = pa_rtclock_now() + kTaktMikros;
  try {
    faden_ = std::thread([this] { lauf(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void PulseVerbindung::lauf() {
  pthread_setname_np(pthread_self(), "zavren-pulse");  // for whoever looks at the threads
  fadenID_.store(std::this_thread::get_id());
  std::unique_lock sperre(sperre_);
  // Preparing and dispatching fail only once the loop is asked to quit;
  // waiting may fail of its own.
  while (!aus_) {
    taktSchlagen();
    const std::uint64_t jetzt = pa_rtclock_now();
    const std::uint64_t bisTakt = naechsterTakt_ > jetzt ? naechsterTakt_ - jetzt : 0;
    if (pa_mainloop_prepare(schleife_, static_cast<int>(bisTakt)) < 0) break;
    if (const int r = pa_mainloop_poll(schleife_); r < 0) {
      if (r == -1 && !aus_) schleifeGescheitert(sperre);
      continue;
    }
    if (pa_mainloop_dispatch(schleife_) < 0) break;
  }
  fadenID_.store(std::thread::id{});
}

void PulseVerbindung::schleifeGescheitert(std::unique_lock<std::mutex>& sperre) {
  PulseDiagnose::melden("pa_mainloop_poll", std::string("Warten auf den Server gescheitert: ") + std::strerror(errno));
  // What came from the server may be lost: the connection counts as lost
  // and is made anew at the tick's pace, as after a server that went away.
  const bool warBereit = bereit_;
  kontextVerwerfen();
  versuchSeit_ = 0;
  naechsterVersuch_ = pa_rtclock_now() + kWiederholMikros;
  if (warBereit) beobachter_.verloren();
  // Not at once again: a wait that keeps failing must not spin.
  sperre.unlock();
  std::this_thread::sleep_for(std::chrono::microseconds(kTaktMikros));
  sperre.lock();
}

void PulseVerbindung::taktSchlagen() {
  if (aus_) return;
  const std::uint64_t jetzt = pa_rtclock_now();
  if (jetzt + kTaktSpielraumMikros < naechsterTakt_) return;
  // On the grid of ticks while the loop keeps up; anew after a stall.
  naechsterTakt_ = jetzt > naechsterTakt_ + kTaktMikros ? jetzt + kTaktMikros : naechsterTakt_ + kTaktMikros;
  if (!bereit_) {
    const bool keinVersuch = kontext_ == nullptr || versuchSeit_ == 0;
    const bool zuLange = versuchSeit_ != 0 && jetzt - versuchSeit_ >= kAntwortFristMikros;
    if ((keinVersuch && jetzt >= naechsterVersuch_) || zuLange) versuchen();
  }
  // A connection on its way keeps the pace of its attempts.
  if (beobachter_.takt() && bereit_) naechsterTakt_ += kRuheTaktMikros - kTaktMikros;
}

void PulseVerbindung::taktBald() {
  naechsterTakt_ = std::min(naechsterTakt_, pa_rtclock_now() + kTaktMikros);
  // A loop asleep until the slow tick looks again.
  if (!imFaden()) pa_mainloop_wakeup(schleife_);
}

void PulseVerbindung::vormerken(void (*f)(void*), void* arg) {
  for (const auto& v : vorgemerkt_)
    if (v.first == f && v.second == arg) return;
  vorgemerkt_.emplace_back(f, arg);
}

int PulseVerbindung::pollen(struct pollfd* ufds, unsigned long nfds, int timeout, void* selbst) {
  auto* v = static_cast<PulseVerbindung*>(selbst);
  // Called on the loop's thread with its lock held: the lock goes while it
  // sleeps, and nothing else of the loop's is touched then.
  return v->pollenGesperrt(ufds, nfds, timeout);
}

int PulseVerbindung::pollenGesperrt(struct pollfd* ufds, unsigned long nfds, int timeout) {
  // Whatever is ready already is read on without sleeping: a backlog is
  // taken whole.
  const int sofort = ::poll(ufds, nfds, 0);
  if (sofort != 0 || timeout == 0) return sofort;

  // About to sleep: what this wake-up brought goes on now, once.
  for (const auto& [f, arg] : vorgemerkt_) f(arg);
  vorgemerkt_.clear();
  if (geliefert_) {
    // Small pieces without gathering: gather from now on. A gathered wake
    // brings more by design and says nothing.
    if (!gesammelt_ && geliefertMikros_ < kSammelMikros / 2) sammeln_ = true;
    sammelnBis_ = sammeln_ ? aufgewacht_ + kSammelMikros : 0;
    geliefert_ = false;
    geliefertMikros_ = 0;
  }

  const std::uint64_t anfang = pa_rtclock_now();
  const std::uint64_t ende = timeout < 0 ? UINT64_MAX : anfang + static_cast<std::uint64_t>(timeout) * 1000;
  sperre_.unlock();
  int r = 0;
  bool fertig = false;
  gesammelt_ = false;
  if (sammelnBis_ > anfang && nfds > 1) {
    // Only libpulse's wake-up pipe (always its first descriptor) until the
    // data is due: requests of other threads and the timers go on.
    const std::uint64_t bis = std::min(sammelnBis_, ende);
    const timespec t = alsTimespec(bis - anfang);
    r = ::ppoll(ufds, 1, &t, nullptr);
    fertig = r != 0 || bis == ende;
    if (!fertig) {
      gesammelt_ = true;
      // Nothing waiting once the gathering is over: the deliveries are
      // further apart than it, and waiting for them is a wake-up more.
      r = ::poll(ufds, nfds, 0);
      if (r == 0) sammeln_ = false;
      fertig = r != 0;
    }
  }
  if (!fertig) {
    const std::uint64_t jetzt = pa_rtclock_now();
    if (ende == UINT64_MAX) {
      r = ::ppoll(ufds, nfds, nullptr, nullptr);
    } else {
      const timespec t = alsTimespec(ende > jetzt ? ende - jetzt : 0);
      r = ::ppoll(ufds, nfds, &t, nullptr);
    }
  }
  sperre_.lock();
  aufgewacht_ = pa_rtclock_now();
  return r;
}

PulseVerbindung::Sperre::Sperre(PulseVerbindung& v) : v_(v), gesperrt_(!v.imFaden()) {
  if (gesperrt_) v_.sperre_.lock();
}

PulseVerbindung::Sperre::~Sperre() {
  if (gesperrt_) v_.sperre_.unlock();
}

void PulseVerbindung::versuchen() {
  kontextVerwerfen();
  kontext_ = kontextAnlegen();
  versuchSeit_ = pa_rtclock_now();
  naechsterVersuch_ = versuchSeit_ + kWiederholMikros;
  if (kontext_ == nullptr) return;
  pa_context_set_state_callback(kontext_, &PulseVerbindung::zustandGeaendert, this);
  if (!anschliessen(kontext_)) {
    kontextVerwerfen();
    beobachter_.versuchGescheitert();
  }
}

pa_context* PulseVerbindung::weitererKontext() const {
  if (api_ == nullptr) return nullptr;
  pa_context* k = kontextAnlegen();
  if (k == nullptr) {
    PulseDiagnose::melden("pa_context_new", std::string("keine weitere Verbindung"));
    return nullptr;
  }
  if (!anschliessen(k)) {
    pa_context_unref(k);
    return nullptr;
  }
  return k;
}

pa_context* PulseVerbindung::kontextAnlegen() const {
  pa_proplist* eigenschaften = pa_proplist_new();
  pa_proplist_sets(eigenschaften, PA_PROP_APPLICATION_NAME, "zavren-audio");
  // Audio comes through the socket, on this connection and on every other
  // one: a connection that shares memory with PulseAudio maps a pool of the
  // server's of its own, whose slots the server cycles through, so each
  // recording grew the tool by 1.5 MiB within seconds and by some 4 MiB
  // within a minute. The copy of a few kB per fragment costs next to nothing.
  pa_proplist_sets(eigenschaften, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "1");
  pa_context* k = pa_context_new_with_proplist(api_, "zavren-audio", eigenschaften);
  pa_proplist_free(eigenschaften);
  return k;
}

bool PulseVerbindung::anschliessen(pa_context* k) const {
  // The usual client rules pick the server; a missing one is never started.
  const char* server = server_.empty() ? nullptr : server_.c_str();
  if (pa_context_connect(k, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) return true;
  PulseDiagnose::melden("pa_context_connect", k);
  return false;
}

void PulseVerbindung::kontextVerwerfen() {
  if (kontext_ == nullptr) return;
  kontextSchliessen(kontext_);
  kontext_ = nullptr;
  bereit_ = false;
}

void kontextSchliessen(pa_context* k) {
  pa_context_set_state_callback(k, nullptr, nullptr);
  pa_context_disconnect(k);
  pa_context_unref(k);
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
      v->taktBald();  // the next attempt comes with the tick, which may have slowed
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

}  // namespace zavren::pulse
