// What every event source of the event-loop layer shares: the queue its
// handler runs on, the handler itself, and cancellation. A source stays
// active, and alive through the registrations that feed it, until it is
// cancelled, whether or not anybody still holds it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "lifecycle/dispatch.h"

namespace zavren::dispatch {

class Source : public std::enable_shared_from_this<Source> {
 public:
  Source(queue_t queue, block_t handler);
  virtual ~Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // After this returns no new run of the handler starts; the handler is
  // released (outside any lock) once a run in progress is over.
  void abbrechen();
  bool abgebrochen() const { return abgebrochen_.load(); }

 protected:
  // On the source's queue: runs the handler unless the source was cancelled;
  // false when it was.
  bool handlerAusfuehren();
  // Lets go of whatever feeds the source (deadline, descriptor, signal).
  // Called once, from abbrechen, without the source's lock.
  virtual void abmelden() = 0;

  const queue_t queue_;

 private:
  std::mutex mutex_;
  std::shared_ptr<const block_t> handler_;
  std::atomic<bool> abgebrochen_{false};
};

}  // namespace zavren::dispatch
