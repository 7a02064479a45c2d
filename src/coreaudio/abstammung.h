// Whether a process descends from one of a set of pids: its chain of
// parents, read through the process-identity seam, reaches one of them.
//
// An ignored host takes its descendants along, in `watch` and in `capture`
// alike: a host built on a browser engine records and plays from a utility
// child process, which may start helpers of its own. The walk reads a live
// process table, so it guards against what such a table does:
// - a parent that ended, or a pid the table does not know, ends the chain
//   without a match;
// - pid 1 (the init process, which adopts orphans) and 0 (the kernel) end it
//   without a match, so an ignored 0 or 1 never takes every process along;
// - pid reuse can make a chain loop back on itself: a pid met twice ends it;
// - at most kMaxAbstammungsTiefe parents are read, far more than any real
//   desktop's process tree is deep.
#pragma once

#include <sys/types.h>

#include <set>

#include "coreaudio/prozess_identitaet.h"

namespace zavren {

inline constexpr int kMaxAbstammungsTiefe = 64;

// True when a parent, grandparent, ... of `pid` (not `pid` itself) is in
// `vorfahren`. Reads only parents, never fails.
bool stammtAb(ProzessIdentitaet& identitaet, pid_t pid, const std::set<pid_t>& vorfahren);

}  // namespace zavren
