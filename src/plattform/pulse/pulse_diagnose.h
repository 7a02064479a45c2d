// Failures of the sound server for the diagnose stream. With
// ZAVREN_AUDIO_DIAGNOSE exactly "1", each one becomes one line on standard
// error:
//   {"art":"diagnose","pulse_fehler":"<operation>","pulse_text":"<why>"}
// where <why> is libpulse's own text (pa_strerror of the context's error)
// or this backend's word for a limit of its own.
//
// Most failures happen on the libpulse loop's thread with the loop's lock
// held; standard error blocks when the host does not read it, and every
// call into the backend would then wait on that lock. So lines are queued
// and written by a thread of their own; while `kHoechstWartend` lines wait,
// further ones are dropped (counted all the same). Never called from the
// input procedure's thread.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "output/json.h"

namespace zavren::pulse {

class PulseDiagnose {
 public:
  static constexpr std::size_t kHoechstWartend = 256;
  using Schreiber = std::function<void(const JSON&)>;

  // The process's own: on when the variable says so, writing to standard error.
  static PulseDiagnose& prozess();
  // Reports `operation`'s failure with the last error of `kontext`.
  static void melden(const char* operation, pa_context* kontext);
  // Reports `operation`'s failure with `text`.
  static void melden(const char* operation, const std::string& text);

  PulseDiagnose(bool an, Schreiber schreiber);
  ~PulseDiagnose();  // writes what waits, then ends its thread
  PulseDiagnose(const PulseDiagnose&) = delete;
  PulseDiagnose& operator=(const PulseDiagnose&) = delete;

  void fehler(const char* operation, const std::string& text);
  // Failures reported since the start, written or not.
  std::uint64_t anzahl() const { return anzahl_.load(std::memory_order_relaxed); }

 private:
  void schreiben();

  const bool an_;
  const Schreiber schreiber_;
  std::atomic<std::uint64_t> anzahl_{0};
  std::mutex mutex_;
  std::condition_variable wecker_;
  std::deque<JSON> wartend_;
  bool ende_ = false;
  std::thread faden_;
};

// Releases an operation libpulse started. A null one is a failure (the
// request never went out and its callback will not come): it is reported,
// and false returned.
bool vorgangLoslassen(const char* operation, pa_operation* vorgang, pa_context* kontext);

}  // namespace zavren::pulse
