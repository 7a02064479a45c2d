#include "cli/standard_kanaele.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zavren {

void standardKanaeleSichern() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, which is fd itself as the lower ones
    // are open by now; dup2 only in case something else raced for it.
    int neu = ::open("/dev/null", O_RDONLY);
    if (neu < 0) continue;
    if (neu != fd) {
      ::dup2(neu, fd);
      ::close(neu);
    }
  }
}

}  // namespace zavren
