/*
 * Opens the path, rejects what cannot be read before reading, then hands the descriptor and the
 * limit to deskriptorLesen; Deskriptor closes the file on every return.
 */
#include "plattform/simulation/begrenzt_lesen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "coreaudio/datei_lesen.h"

namespace zavren::simulation {

namespace {

// Owns one descriptor. A failed open's negative value is kept but never closed.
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
  // A regular file's fstat size becomes the expected length: a size of exactly grenze passes, one
  // byte more fails unread. Other kinds pass 0, leaving the end to the reads.
  std::size_t erwartet = 0;
  if (S_ISREG(info.st_mode)) {
    if (static_cast<std::uintmax_t>(info.st_size) > grenze) return Leseproblem{Leseproblem::Art::zuGross};
    erwartet = static_cast<std::size_t>(info.st_size);
  }
  DeskriptorInhalt d = deskriptorLesen(datei.fd(), grenze, erwartet);
  switch (d.ende) {
    case DeskriptorInhalt::Ende::ganz:
      return std::move(d.bytes);
    case DeskriptorInhalt::Ende::zuGross:
      return Leseproblem{Leseproblem::Art::zuGross};
    case DeskriptorInhalt::Ende::fehler:
      break;
  }
  return Leseproblem{Leseproblem::Art::leseFehler};
}

}  // namespace zavren::simulation
