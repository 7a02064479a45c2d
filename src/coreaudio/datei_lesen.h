// Reads a small regular file whole. The files read this way can be named by
// other users' processes (a sandbox's /.flatpak-info seen through
// /proc/<pid>/root), so the open never waits on a FIFO or device and never
// takes a controlling terminal, and anything but a regular file, or one
// larger than the limit, gives nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zavren {

inline constexpr std::size_t kDateiGrenze = 1 << 20;

std::optional<std::string> dateiLesen(const std::string& pfad, std::size_t grenze = kDateiGrenze);

}  // namespace zavren
