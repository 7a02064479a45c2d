#include "coreaudio/datei_lesen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace zavren {

namespace {

constexpr std::size_t kStueck = std::size_t{16} << 10;

}  // namespace

DeskriptorInhalt deskriptorLesen(int fd, std::size_t grenze, std::size_t erwartet) {
  DeskriptorInhalt d;
  try {
    // A known size is reserved whole; anything else (and files under /proc,
    // which report size 0) starts small and then gets room up to the limit
    // at once: the bytes are copied to a larger buffer at most once, and
    // pages that nothing is written to cost no memory.
    d.bytes.reserve(std::min(erwartet > 0 ? erwartet : kStueck, grenze));
    char puffer[kStueck];
    for (;;) {
      const ssize_t n = ::read(fd, puffer, sizeof puffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        d.ende = DeskriptorInhalt::Ende::fehler;
        return d;
      }
      if (n == 0) return d;
      if (static_cast<std::size_t>(n) > grenze - d.bytes.size()) {
        d.ende = DeskriptorInhalt::Ende::zuGross;
        return d;
      }
      if (d.bytes.size() + static_cast<std::size_t>(n) > d.bytes.capacity()) d.bytes.reserve(grenze);
      d.bytes.append(puffer, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    d.ende = DeskriptorInhalt::Ende::fehler;
    return d;
  }
}

std::optional<std::string> dateiLesen(const std::string& pfad, std::size_t grenze) {
  const int fd = ::open(pfad.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> inhalt;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    DeskriptorInhalt d = deskriptorLesen(fd, grenze, static_cast<std::size_t>(st.st_size));
    if (d.ende == DeskriptorInhalt::Ende::ganz) inhalt = std::move(d.bytes);
  }
  ::close(fd);
  return inhalt;
}

}  // namespace zavren
