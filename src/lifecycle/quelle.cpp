#include "lifecycle/quelle.h"

#include <utility>

namespace zavren::dispatch {

Source::Source(queue_t queue, block_t handler)
    : queue_(std::move(queue)), handler_(std::make_shared<const block_t>(std::move(handler))) {}

void Source::abbrechen() {
  std::shared_ptr<const block_t> alt;
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (abgebrochen_.exchange(true)) return;
    alt = std::move(handler_);
  }
  abmelden();
  // `alt` goes here, outside the lock: the handler may hold what cancels
  // this very source from its destructor.
}

bool Source::handlerAusfuehren() {
  std::shared_ptr<const block_t> handler;
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (abgebrochen_.load()) return false;
    handler = handler_;
  }
  if (*handler) (*handler)();
  return true;
}

void source_cancel(const source_t& source) {
  if (source) source->abbrechen();
}

bool source_testcancel(const source_t& source) { return !source || source->abgebrochen(); }

}  // namespace zavren::dispatch
