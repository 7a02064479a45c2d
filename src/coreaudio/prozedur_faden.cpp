#include "coreaudio/prozedur_faden.h"

#include <utility>

namespace zavren {

ProzedurFaden::~ProzedurFaden() { zerstoeren(); }

OSStatus ProzedurFaden::starten(std::function<void()> lauf) {
  std::lock_guard sperre(steuerung_);
  if (zerstoert_) return kAudioHardwareIllegalOperationError;
  if (faden_.joinable()) return 0;
  {
    std::lock_guard warten(wartMutex_);
    anhaltenVerlangt_ = false;
  }
  faden_ = std::thread([this, lauf = std::move(lauf)] {
    fadenID_.store(std::this_thread::get_id());
    lauf();
    fadenID_.store(std::thread::id{});
  });
  return 0;
}

void ProzedurFaden::anhalten() {
  if (!faden_.joinable()) return;
  {
    std::lock_guard warten(wartMutex_);
    anhaltenVerlangt_ = true;
  }
  wecker_.notify_all();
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

bool ProzedurFaden::warten(std::chrono::steady_clock::time_point bis) {
  std::unique_lock sperre(wartMutex_);
  return wecker_.wait_until(sperre, bis, [this] { return anhaltenVerlangt_; });
}

}  // namespace zavren
