// The systemd unit a desktop launches an application in, read from a
// process's cgroup. The desktop's naming convention is
//   app[-<launcher>]-<ApplicationID>-<RANDOM>.scope
//   app[-<launcher>]-<ApplicationID>[@<RANDOM>].service
// with systemd's escaping (\x2d for a '-' inside a part). The launcher is
// optional and not every launcher escapes the '-' of an id, so a name can be
// read more than one way: the readings are all kept, most likely first, and
// the desktop entries decide between them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavren::pulse {

struct AppEinheit {
  // The cgroup path up to and including the unit: processes share the unit
  // exactly when this is equal (sub-cgroups of the unit belong to it).
  std::string pfad;
  // The application ids the unit's name can carry, most likely first; never
  // empty.
  std::vector<std::string> kandidaten;
};

// The innermost app unit named by the contents of /proc/<pid>/cgroup (the
// unified hierarchy "0::", else the named "name=systemd" one); none when the
// process runs in no app unit.
std::optional<AppEinheit> appEinheitAusCgroup(std::string_view cgroup);

// The id readings of one unit name; empty when it is no app unit.
std::vector<std::string> appIdKandidaten(std::string_view einheit);

// systemd's unit-name escaping undone: \xNN becomes that byte.
std::string systemdEntschluesselt(std::string_view name);

}  // namespace zavren::pulse
