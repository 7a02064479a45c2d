// The parsed command line: one command word and the values of its options,
// with the defaults of every option that was not given.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zavren {

struct WatchBefehl {
  std::int64_t intervallMs = 1000;
  std::vector<pid_t> ignoriertePIDs;            // in the order given, duplicates kept
  std::vector<std::string> ignoriertePraefixe;  // likewise
  bool operator==(const WatchBefehl&) const = default;
};

struct CaptureBefehl {
  std::int64_t rate = 16000;
  std::vector<pid_t> ignoriertePIDs;
  std::vector<std::string> ignoriertePraefixe;
  bool operator==(const CaptureBefehl&) const = default;
};

struct BerechtigungBefehl {
  bool anfragen = false;
  bool operator==(const BerechtigungBefehl&) const = default;
};

struct VersionBefehl {
  bool operator==(const VersionBefehl&) const = default;
};

struct ProzesseBefehl {
  bool operator==(const ProzesseBefehl&) const = default;
};

using Befehl = std::variant<WatchBefehl, CaptureBefehl, BerechtigungBefehl, VersionBefehl, ProzesseBefehl>;

}  // namespace zavren
