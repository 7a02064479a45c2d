#include "lifecycle/ereignis_waechter.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "lifecycle/faden.h"

namespace zavren::dispatch::intern {

namespace {

constexpr int kSignale = 65;  // signal numbers 1..64 on Linux
static_assert(NSIG <= kSignale);
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

// Written by the signal handler; trivially destructible, so they outlive
// every static destructor.
std::atomic<bool> gAngekommen[kSignale];
std::atomic<int> gWeckFd{-1};

void signalFangen(int nummer) {
  const int gesichert = errno;
  if (nummer > 0 && nummer < kSignale) gAngekommen[nummer].store(true);
  const char byte = 1;
  // A full pipe already holds a wake-up; the flag above is what counts.
  (void)!::write(gWeckFd.load(), &byte, 1);
  errno = gesichert;
}

struct Registrierung {
  int nummerOderFd;
  EreignisWaechter::Meldung meldung;
};

}  // namespace

struct EreignisWaechter::Zustand {
  std::mutex mutex;
  std::uint64_t naechsteKennung = 1;
  std::map<std::uint64_t, Registrierung> signale;
  std::map<std::uint64_t, Registrierung> lesbar;
  bool installiert[kSignale] = {};
  int weckLesen = -1;
  int weckSchreiben = -1;
};

EreignisWaechter& EreignisWaechter::instanz() {
  static EreignisWaechter* const w = new EreignisWaechter;
  return *w;
}

EreignisWaechter::EreignisWaechter() : zustand_(new Zustand) {
  int rohr[2];
  if (::pipe2(rohr, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("dispatch: pipe2");
    std::abort();
  }
  zustand_->weckLesen = rohr[0];
  zustand_->weckSchreiben = rohr[1];
  gWeckFd.store(rohr[1]);
  fadenStarten("dispatch-ereig", [this] { schleife(); });
}

void EreignisWaechter::wecken() {
  const char byte = 0;
  (void)!::write(zustand_->weckSchreiben, &byte, 1);
}

std::uint64_t EreignisWaechter::signalBeobachten(int nummer, Meldung meldung) {
  std::lock_guard<std::mutex> l(zustand_->mutex);
  const auto kennung = zustand_->naechsteKennung++;
  zustand_->signale.emplace(kennung, Registrierung{nummer, std::move(meldung)});
  if (nummer > 0 && nummer < kSignale && !zustand_->installiert[nummer]) {
    struct sigaction aktion {};
    aktion.sa_handler = signalFangen;
    sigemptyset(&aktion.sa_mask);
    aktion.sa_flags = SA_RESTART;
    if (::sigaction(nummer, &aktion, nullptr) == 0) zustand_->installiert[nummer] = true;
  }
  // The thread waits with its signals unblocked: it must wait anew.
  wecken();
  return kennung;
}

std::uint64_t EreignisWaechter::lesbarBeobachten(int fd, Meldung meldung) {
  std::uint64_t kennung;
  {
    std::lock_guard<std::mutex> l(zustand_->mutex);
    kennung = zustand_->naechsteKennung++;
    zustand_->lesbar.emplace(kennung, Registrierung{fd, std::move(meldung)});
  }
  wecken();
  return kennung;
}

void EreignisWaechter::abmelden(std::uint64_t kennung) {
  Registrierung weg{-1, {}};
  {
    std::lock_guard<std::mutex> l(zustand_->mutex);
    if (auto it = zustand_->signale.find(kennung); it != zustand_->signale.end()) {
      weg = std::move(it->second);
      zustand_->signale.erase(it);
    } else if (auto jt = zustand_->lesbar.find(kennung); jt != zustand_->lesbar.end()) {
      weg = std::move(jt->second);
      zustand_->lesbar.erase(jt);
    }
  }
  // The descriptor may leave the poll set now.
  wecken();
  // `weg` (and what its function holds) goes here, outside the lock.
}

void EreignisWaechter::schleife() {
  // This thread runs with the asynchronous signals blocked (faden.h), and so
  // may every other thread: a host can start the process with them blocked,
  // and threads inherit the mask. While it waits, this thread unblocks the
  // signals it watches, so they reach their handler here whatever mask the
  // process was given; one that came while nobody could take it is pending
  // and arrives as soon as the wait begins.
  sigset_t eigeneMaske;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &eigeneMaske);
  std::vector<pollfd> beobachtet;
  std::vector<std::uint64_t> kennungen;
  std::vector<Meldung> faellig;
  for (;;) {
    beobachtet.assign(1, pollfd{zustand_->weckLesen, POLLIN, 0});
    kennungen.assign(1, 0);
    sigset_t warteMaske = eigeneMaske;
    {
      std::lock_guard<std::mutex> l(zustand_->mutex);
      for (const auto& [kennung, r] : zustand_->lesbar) {
        beobachtet.push_back(pollfd{r.nummerOderFd, POLLIN, 0});
        kennungen.push_back(kennung);
      }
      for (int nummer = 1; nummer < kSignale; ++nummer)
        if (zustand_->installiert[nummer]) sigdelset(&warteMaske, nummer);
    }
    // A signal taken during the wait ends it with EINTR; its handler has
    // written to the wake-up pipe, so the next wait returns at once.
    if (::ppoll(beobachtet.data(), beobachtet.size(), nullptr, &warteMaske) < 0) continue;

    if (beobachtet[0].revents != 0) {
      char puffer[256];
      while (::read(zustand_->weckLesen, puffer, sizeof puffer) > 0) {
      }
    }
    {
      std::lock_guard<std::mutex> l(zustand_->mutex);
      for (int nummer = 1; nummer < kSignale; ++nummer) {
        if (!gAngekommen[nummer].exchange(false)) continue;
        for (const auto& [kennung, r] : zustand_->signale)
          if (r.nummerOderFd == nummer) faellig.push_back(r.meldung);
      }
      // POLLHUP, POLLERR and POLLNVAL count too: the handler's read tells
      // which it was.
      for (std::size_t i = 1; i < beobachtet.size(); ++i) {
        if (beobachtet[i].revents == 0) continue;
        auto it = zustand_->lesbar.find(kennungen[i]);
        if (it == zustand_->lesbar.end()) continue;  // abgemeldet meanwhile
        faellig.push_back(std::move(it->second.meldung));
        zustand_->lesbar.erase(it);
      }
    }
    for (auto& meldung : faellig) meldung();
    faellig.clear();
  }
}

}  // namespace zavren::dispatch::intern
