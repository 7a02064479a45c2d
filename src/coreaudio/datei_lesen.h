// Reading files whole, but never more than a limit.
//
// `dateiLesen` reads a small regular file. The files read this way can be
// named by other users' processes (a sandbox's /.flatpak-info seen through
// /proc/<pid>/root), so the open never waits on a FIFO or device and never
// takes a controlling terminal, and anything but a regular file, or one
// larger than the limit, gives nothing.
//
// `deskriptorLesen` is the loop beneath it, for an open descriptor of any
// kind: it reads to the end or until more than the limit has come, and says
// which. Nothing throws (memory that is not there is a failed read).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zavren {

inline constexpr std::size_t kDateiGrenze = 1 << 20;

std::optional<std::string> dateiLesen(const std::string& pfad, std::size_t grenze = kDateiGrenze);

struct DeskriptorInhalt {
  enum class Ende { ganz, zuGross, fehler };
  Ende ende = Ende::ganz;
  std::string bytes;  // what was read; whole only with `ganz`
};

// `erwartet`: the size known ahead (a regular file's), reserved at once.
DeskriptorInhalt deskriptorLesen(int fd, std::size_t grenze, std::size_t erwartet = 0);

}  // namespace zavren
