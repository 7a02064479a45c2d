#include "coreaudio/prozedur_faden.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <system_error>
#include <utility>

namespace zavren {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

std::uint32_t* wort(std::atomic<std::uint32_t>& a) { return reinterpret_cast<std::uint32_t*>(&a); }

void futexWecken(std::atomic<std::uint32_t>& a) {
  ::syscall(SYS_futex, wort(a), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sleeps while the word still holds `erwartet`, at most until `bis`
// (CLOCK_MONOTONIC, which steady_clock is on Linux).
void futexWarten(std::atomic<std::uint32_t>& a, std::uint32_t erwartet, std::chrono::steady_clock::time_point bis) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(bis.time_since_epoch()).count();
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC.
  ::syscall(SYS_futex, wort(a), FUTEX_WAIT_BITSET_PRIVATE, erwartet, &t, nullptr, FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

ProzedurFaden::~ProzedurFaden() { zerstoeren(); }

OSStatus ProzedurFaden::starten(std::function<void()> lauf) {
  std::lock_guard sperre(steuerung_);
  if (zerstoert_) return kAudioHardwareIllegalOperationError;
  if (faden_.joinable()) return 0;
  anhaltenVerlangt_.store(false);
  gesehen_ = weckZaehler_.load();
  try {
    faden_ = std::thread([this, lauf = std::move(lauf)] {
      fadenID_.store(std::this_thread::get_id());
      lauf();
      fadenID_.store(std::thread::id{});
    });
  } catch (const std::system_error&) {
    // No thread to be had (the system's limit of threads or memory): the
    // procedure stays idle and may be started again.
    return kAudioHardwareUnspecifiedError;
  }
  return 0;
}

void ProzedurFaden::anhalten() {
  // The thread cannot wait for itself; the front of the seam answers such
  // calls before they reach a backend (pruefende_hal.h).
  if (!faden_.joinable() || imEigenenFaden()) return;
  anhaltenVerlangt_.store(true);
  weckZaehler_.fetch_add(1);
  futexWecken(weckZaehler_);
  faden_.join();
}

void ProzedurFaden::stoppen() {
  std::lock_guard sperre(steuerung_);
  anhalten();
}

void ProzedurFaden::zerstoeren() {
  std::lock_guard sperre(steuerung_);
  anhalten();
  zerstoert_ = true;
}

bool ProzedurFaden::laeuft() const {
  std::lock_guard sperre(steuerung_);
  return faden_.joinable();
}

bool ProzedurFaden::imEigenenFaden() const { return fadenID_.load() == std::this_thread::get_id(); }

void ProzedurFaden::wecken() {
  weckZaehler_.fetch_add(1, std::memory_order_release);
  futexWecken(weckZaehler_);
}

bool ProzedurFaden::warten(std::chrono::steady_clock::time_point bis) {
  for (;;) {
    if (anhaltenVerlangt_.load()) return true;
    const std::uint32_t jetzt = weckZaehler_.load(std::memory_order_acquire);
    if (jetzt != gesehen_) {
      gesehen_ = jetzt;
      return anhaltenVerlangt_.load();
    }
    if (std::chrono::steady_clock::now() >= bis) return false;
    futexWarten(weckZaehler_, jetzt, bis);
  }
}

}  // namespace zavren
