#include "lifecycle/faden.h"

#include <pthread.h>

#include <csignal>
#include <thread>
#include <utility>

namespace zavren::dispatch::intern {

void fadenStarten(const std::string& name, std::function<void()> arbeit) {
  // A new thread inherits the creator's mask: block around the creation,
  // then restore the creator's own mask.
  struct Maske {
    sigset_t vorher;
    Maske() {
      sigset_t asynchron;
      sigfillset(&asynchron);
      // Faults stay deliverable: a blocked SIGSEGV would end the process
      // without the report of a sanitizer or a debugger.
      for (int fehler : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&asynchron, fehler);
      ::pthread_sigmask(SIG_BLOCK, &asynchron, &vorher);
    }
    ~Maske() { ::pthread_sigmask(SIG_SETMASK, &vorher, nullptr); }
  } maske;
  std::thread([kurz = name.substr(0, 15), arbeit = std::move(arbeit)] {
    ::pthread_setname_np(::pthread_self(), kurz.c_str());
    arbeit();
  }).detach();
}

}  // namespace zavren::dispatch::intern
