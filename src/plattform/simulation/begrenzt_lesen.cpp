#include "plattform/simulation/begrenzt_lesen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>

namespace zavren::simulation {

namespace {

constexpr std::size_t kPuffer = std::size_t{64} << 10;

class Deskriptor {
 public:
  explicit Deskriptor(int fd) : fd_(fd) {}
  ~Deskriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Deskriptor(const Deskriptor&) = delete;
  Deskriptor& operator=(const Deskriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

ssize_t lies(int fd, char* ziel, std::size_t laenge) {
  for (;;) {
    const ssize_t n = ::read(fd, ziel, laenge);
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::variant<std::string, Leseproblem> lesen(int fd, std::size_t erwartet, std::size_t grenze) {
  // A regular file's size is known; for anything else (and files under
  // /proc, which report size 0) a small start, then room up to the limit at
  // once: the bytes are copied to a larger buffer at most once, and pages
  // that nothing is written to cost no memory.
  std::string inhalt;
  inhalt.reserve(erwartet > 0 ? erwartet : std::min(kPuffer, grenze));
  char puffer[kPuffer];
  for (;;) {
    const ssize_t n = lies(fd, puffer, sizeof puffer);
    if (n < 0) return Leseproblem{Leseproblem::Art::leseFehler};
    if (n == 0) return inhalt;
    if (static_cast<std::size_t>(n) > grenze - inhalt.size()) return Leseproblem{Leseproblem::Art::zuGross};
    if (inhalt.size() + static_cast<std::size_t>(n) > inhalt.capacity()) inhalt.reserve(grenze);
    inhalt.append(puffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::variant<std::string, Leseproblem> begrenztLesen(const std::string& pfad, std::size_t grenze) {
  // Opened blocking: a FIFO is read once its writer has opened it, as a
  // shell's redirection does.
  const Deskriptor datei(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (datei.fd() < 0) {
    const int fehler = errno;
    if (fehler == ENOENT) return Leseproblem{Leseproblem::Art::nichtGefunden};
    return Leseproblem{Leseproblem::Art::nichtOeffenbar, fehler};
  }
  struct stat info {};
  if (::fstat(datei.fd(), &info) != 0) return Leseproblem{Leseproblem::Art::nichtOeffenbar, errno};
  if (S_ISDIR(info.st_mode)) return Leseproblem{Leseproblem::Art::verzeichnis};
  std::size_t erwartet = 0;
  if (S_ISREG(info.st_mode)) {
    if (static_cast<std::uintmax_t>(info.st_size) > grenze) return Leseproblem{Leseproblem::Art::zuGross};
    erwartet = static_cast<std::size_t>(info.st_size);
  }
  try {
    return lesen(datei.fd(), erwartet, grenze);
  } catch (const std::bad_alloc&) {
    return Leseproblem{Leseproblem::Art::leseFehler};
  }
}

}  // namespace zavren::simulation
