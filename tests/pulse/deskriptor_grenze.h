// Limits the file descriptors of the test process (RLIMIT_NOFILE) while it
// lives, to make the sound-server connections fail as on a system out of
// descriptors, and sets the limit back at its end.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zavren::test {

class DeskriptorGrenze {
 public:
  // kKeinNeuer: no new descriptor is to be had (every free number below the
  // limit is taken), while a poll of the descriptors open now still works.
  // Any other value: the limit itself (a poll of more descriptors than it
  // fails).
  static constexpr rlim_t kKeinNeuer = 0;

  explicit DeskriptorGrenze(rlim_t grenze) {
    if (getrlimit(RLIMIT_NOFILE, &vorher_) != 0) return;
    if (grenze == kKeinNeuer) grenze = static_cast<rlim_t>(hoechster() + 1);
    rlimit neu = vorher_;
    neu.rlim_cur = grenze;
    if (setrlimit(RLIMIT_NOFILE, &neu) != 0) return;
    gesetzt_ = true;
    for (;;) {
      const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) break;
      belegt_.push_back(fd);
    }
  }
  ~DeskriptorGrenze() {
    for (int fd : belegt_) ::close(fd);
    if (gesetzt_) setrlimit(RLIMIT_NOFILE, &vorher_);
  }
  DeskriptorGrenze(const DeskriptorGrenze&) = delete;
  DeskriptorGrenze& operator=(const DeskriptorGrenze&) = delete;

  bool gesetzt() const { return gesetzt_; }

 private:
  static int hoechster() {
    int h = 2;
    if (DIR* d = ::opendir("/proc/self/fd")) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') h = std::max(h, std::atoi(e->d_name));
      ::closedir(d);
    }
    return h;
  }

  rlimit vorher_{};
  bool gesetzt_ = false;
  std::vector<int> belegt_;
};

}  // namespace zavren::test
