#include "coreaudio/datei_lesen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zavren {

std::optional<std::string> dateiLesen(const std::string& pfad, std::size_t grenze) {
  const int fd = ::open(pfad.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> inhalt;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Files under /proc report size 0 and are read until their end.
    std::string gelesen;
    char puffer[4096];
    bool fehler = false;
    for (;;) {
      const ssize_t n = ::read(fd, puffer, sizeof(puffer));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        fehler = true;
        break;
      }
      if (n == 0) break;
      if (gelesen.size() + static_cast<std::size_t>(n) > grenze) {
        fehler = true;
        break;
      }
      gelesen.append(puffer, static_cast<std::size_t>(n));
    }
    if (!fehler) inhalt = std::move(gelesen);
  }
  ::close(fd);
  return inhalt;
}

}  // namespace zavren
