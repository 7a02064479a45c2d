// Line output: one JSON value as one line on standard output or standard
// error, written whole under one process-wide lock, and the raw write loop
// for bytes that have a descriptor to themselves (PCM frames, the watcher's
// change lines).
//
// A failed write is a false result; nothing is retried beyond EINTR and
// nothing is buffered for later. Callers decide what false means.
#pragma once

#include <cstdint>
#include <string>

#include "output/json.h"

namespace zavren {

namespace Ausgabe {

// Write `wert` as one line to descriptor 1 or 2; true when every byte went out.
bool stdout(const JSON& wert);
bool stderr(const JSON& wert);
// The same for any descriptor (serialised before the lock is taken).
bool zeile(const JSON& wert, int fd);

// {"art":"fehler","code":...,"detail":...} and the same with "warnung".
JSON fehler(const std::string& code, const std::string& detail);
JSON warnung(const std::string& code, const std::string& detail);

}  // namespace Ausgabe

// Writes the whole range to `fd` without the lock; true at once for laenge <= 0.
bool schreibeAlles(int fd, const void* daten, std::int64_t laenge);

}  // namespace zavren
