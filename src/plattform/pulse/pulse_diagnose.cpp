/*
 * Counts every reported failure of the sound server and, only when the variable is exactly "1",
 * turns each into a JSON line queued for a writer thread that writes it through `schreiber_`.
 * `fehler` is the producer under `mutex_`, `schreiben` the sole consumer, and the destructor sets
 * `ende_` so the consumer drains the queue before returning.
 */
#include "plattform/pulse/pulse_diagnose.h"

#include <cstdlib>
#include <string_view>

#include "output/ausgabe.h"

namespace zavren::pulse {

namespace {

bool diagnoseVerlangt() {
  const char* wert = std::getenv("ZAVREN_AUDIO_DIAGNOSE");
  return wert != nullptr && std::string_view(wert) == "1";
}

}  // namespace

PulseDiagnose& PulseDiagnose::prozess() {
  // A function-local static, so its thread starts on the first call and is joined at exit by the
  // destructor.
  static PulseDiagnose diagnose(diagnoseVerlangt(), [](const JSON& zeile) { Ausgabe::stderr(zeile); });
  return diagnose;
}

void PulseDiagnose::melden(const char* operation, pa_context* kontext) {
  prozess().fehler(operation, kontext ? pa_strerror(pa_context_errno(kontext)) : "kein Kontext");
}

void PulseDiagnose::melden(const char* operation, const std::string& text) { prozess().fehler(operation, text); }

PulseDiagnose::PulseDiagnose(bool an, Schreiber schreiber) : an_(an), schreiber_(std::move(schreiber)) {
  if (an_) faden_ = std::thread([this] { schreiben(); });
}

// Only a diagnose that was on has a thread to end.
PulseDiagnose::~PulseDiagnose() {
  if (!faden_.joinable()) return;
  {
    std::lock_guard sperre(mutex_);
    ende_ = true;
  }
  wecker_.notify_one();
  faden_.join();
}

void PulseDiagnose::fehler(const char* operation, const std::string& text) {
  // Counted before the on-check and the limit, so `anzahl` includes lines never written.
  anzahl_.fetch_add(1, std::memory_order_relaxed);
  if (!an_) return;
  {
    std::lock_guard sperre(mutex_);
    // A full queue drops the line without waking the writer.
    if (wartend_.size() >= kHoechstWartend) return;
    wartend_.push_back(JSON::objekt({{"art", JSON::text("diagnose")},
                                     {"pulse_fehler", JSON::text(operation)},
                                     {"pulse_text", JSON::text(text)}}));
  }
  wecker_.notify_one();
}

bool vorgangLoslassen(const char* operation, pa_operation* vorgang, pa_context* kontext) {
  if (vorgang == nullptr) {
    PulseDiagnose::melden(operation, kontext);
    return false;
  }
  pa_operation_unref(vorgang);
  return true;
}

void PulseDiagnose::schreiben() {
  std::unique_lock sperre(mutex_);
  for (;;) {
    wecker_.wait(sperre, [this] { return ende_ || !wartend_.empty(); });
    // Lines still queued at `ende_` are written first.
    if (wartend_.empty()) return;  // ende_, and nothing left
    JSON zeile = std::move(wartend_.front());
    wartend_.pop_front();
    // Written without the queue's lock: the loop thread only waits for
    // the queue, never for standard error.
    sperre.unlock();
    schreiber_(zeile);
    sperre.lock();
  }
}

}  // namespace zavren::pulse
