#include "output/ausgabe.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace zavren {

namespace {

// The one output lock of the process. Created on first use and never
// destroyed: a worker or the hard-exit timer may still write a line while
// the main thread runs the process's exit, after static destructors began.
std::mutex& sperre() {
  static std::mutex* const s = new std::mutex;
  return *s;
}

// Writes all bytes, retrying only an interrupted call. Anything else,
// including a descriptor that takes no bytes at all, is a failed write.
bool schreibSchleife(int fd, const char* daten, std::size_t laenge) {
  while (laenge > 0) {
    ssize_t n = ::write(fd, daten, laenge);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that accepts nothing of a non-empty range would otherwise
    // repeat forever, holding the lock.
    if (n == 0) return false;
    daten += n;
    laenge -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

namespace Ausgabe {

bool stdout(const JSON& wert) { return zeile(wert, 1); }
bool stderr(const JSON& wert) { return zeile(wert, 2); }

bool zeile(const JSON& wert, int fd) {
  // Build the whole line first; the lock covers only the write.
  std::string text;
  wert.schreibe(text);
  text += '\n';
  std::lock_guard<std::mutex> halter(sperre());
  return schreibSchleife(fd, text.data(), text.size());
}

JSON fehler(const std::string& code, const std::string& detail) {
  return JSON::objekt({{"art", JSON::text("fehler")}, {"code", JSON::text(code)}, {"detail", JSON::text(detail)}});
}

JSON warnung(const std::string& code, const std::string& detail) {
  return JSON::objekt({{"art", JSON::text("warnung")}, {"code", JSON::text(code)}, {"detail", JSON::text(detail)}});
}

}  // namespace Ausgabe

bool schreibeAlles(int fd, const void* daten, std::int64_t laenge) {
  if (laenge <= 0) return true;
  return schreibSchleife(fd, static_cast<const char*>(daten), static_cast<std::size_t>(laenge));
}

}  // namespace zavren
