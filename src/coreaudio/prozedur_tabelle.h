// The input procedures of a backend, by the opaque handle the seam hands
// out for them. A handle is a number dressed as AudioDeviceIOProcID, never
// a pointer: a stale or foreign handle finds nothing instead of touching
// freed memory, and handles are not reused while the backend lives.
//
// `Faden` is the backend's procedure type; it tells its device with
// `geraet()`. Not synchronised: the backend guards the table with
// its own state lock, and stops and destroys what it takes out of it only
// after letting that lock go (a procedure's thread may need it to finish).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "coreaudio/audio_hal.h"

namespace zavren {

template <class Faden>
class ProzedurTabelle {
 public:
  using Eintrag = std::pair<AudioDeviceIOProcID, std::shared_ptr<Faden>>;

  AudioDeviceIOProcID hinzufuegen(std::shared_ptr<Faden> faden) {
    const std::uintptr_t nummer = naechste_++;
    procs_[nummer] = std::move(faden);
    return alsHandle(nummer);
  }

  // The procedure of a handle, or null.
  std::shared_ptr<Faden> finden(AudioDeviceIOProcID id) const {
    auto it = procs_.find(ausHandle(id));
    return it == procs_.end() ? nullptr : it->second;
  }

  // The procedure of a handle when it belongs to `geraet`; else null, and
  // the seam answers 'nope' (a procedure is only ever its own device's).
  std::shared_ptr<Faden> finden(AudioDeviceIOProcID id, AudioObjectID geraet) const {
    auto faden = finden(id);
    return faden && faden->geraet() == geraet ? faden : nullptr;
  }

  // Takes one procedure out of the table; null when there is none.
  std::shared_ptr<Faden> entnehmen(AudioDeviceIOProcID id) {
    auto it = procs_.find(ausHandle(id));
    if (it == procs_.end()) return nullptr;
    auto faden = std::move(it->second);
    procs_.erase(it);
    return faden;
  }

  // Takes every procedure of `geraet` out of the table (a device that goes
  // takes its procedures along).
  std::vector<Eintrag> entnehmenVon(AudioObjectID geraet) {
    std::vector<Eintrag> aus;
    for (auto it = procs_.begin(); it != procs_.end();) {
      if (it->second->geraet() == geraet) {
        aus.emplace_back(alsHandle(it->first), std::move(it->second));
        it = procs_.erase(it);
      } else {
        ++it;
      }
    }
    return aus;
  }

  // Takes all procedures out (the backend's end).
  std::vector<Eintrag> alleEntnehmen() {
    std::vector<Eintrag> aus;
    for (auto& [nummer, faden] : procs_) aus.emplace_back(alsHandle(nummer), std::move(faden));
    procs_.clear();
    return aus;
  }

  // Calls `f` with every procedure, in the order of their handles.
  template <class F>
  void fuerAlle(F&& f) const {
    for (const auto& [nummer, faden] : procs_) f(*faden);
  }

  // Every procedure, in the order of their handles.
  std::vector<std::shared_ptr<Faden>> alle() const {
    std::vector<std::shared_ptr<Faden>> aus;
    aus.reserve(procs_.size());
    for (const auto& [nummer, faden] : procs_) aus.push_back(faden);
    return aus;
  }

  std::size_t anzahl() const { return procs_.size(); }

 private:
  static AudioDeviceIOProcID alsHandle(std::uintptr_t nummer) { return reinterpret_cast<AudioDeviceIOProcID>(nummer); }
  static std::uintptr_t ausHandle(AudioDeviceIOProcID handle) { return reinterpret_cast<std::uintptr_t>(handle); }

  std::map<std::uintptr_t, std::shared_ptr<Faden>> procs_;
  std::uintptr_t naechste_ = 1;
};

}  // namespace zavren
