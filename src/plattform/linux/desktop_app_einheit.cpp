/*
 * Turns the contents of /proc/<pid>/cgroup into the innermost systemd app unit and its possible
 * application ids. appEinheitAusCgroup takes the systemd hierarchy's path and walks its components
 * from the end, asking appIdKandidaten about each one. appIdKandidaten strips the "app-" prefix,
 * the suffix and the random tail, and builds readings with and without a leading launcher part.
 * Each reading is then unescaped through systemdEntschluesselt. Parsing works on string_views into
 * the caller's text; only the returned strings are copies.
 */
#include "plattform/linux/desktop_app_einheit.h"

#include <algorithm>

namespace zavren::pulse {

namespace {

bool endetMit(std::string_view s, std::string_view ende) {
  return s.size() >= ende.size() && s.substr(s.size() - ende.size()) == ende;
}

// Gives the value of one hex digit in either case, or -1, which makes systemdEntschluesselt keep
// the backslash sequence as written.
int hexWert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The cgroup path of the line for the systemd hierarchy.
std::optional<std::string_view> systemdPfad(std::string_view cgroup) {
  std::optional<std::string_view> benannt;
  while (!cgroup.empty()) {
    const auto ende = cgroup.find('\n');
    std::string_view zeile = cgroup.substr(0, ende);
    // When no newline remains, the whole rest is consumed, so a last line without '\n' is still
    // read.
    cgroup.remove_prefix(ende == std::string_view::npos ? cgroup.size() : ende + 1);
    // hierarchy-ID:controller-list:path (the path may hold ':')
    const auto erster = zeile.find(':');
    if (erster == std::string_view::npos) continue;
    const auto zweiter = zeile.find(':', erster + 1);
    if (zweiter == std::string_view::npos) continue;
    const auto kennung = zeile.substr(0, erster);
    const auto steuerung = zeile.substr(erster + 1, zweiter - erster - 1);
    const auto pfad = zeile.substr(zweiter + 1);
    // The unified-hierarchy line wins at once; only the first name=systemd line is kept, as a
    // fallback in case no "0::" line appears.
    if (kennung == "0" && steuerung.empty()) return pfad;
    if (steuerung == "name=systemd" && !benannt) benannt = pfad;
  }
  return benannt;
}

}  // namespace

std::string systemdEntschluesselt(std::string_view name) {
  std::string aus;
  aus.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The check i + 3 < size requires both hex digits to be present: "a\x2db" gives "a-b"
    // (2*16+13), while a trailing "\x2" is copied unchanged.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
      const int hoch = hexWert(name[i + 2]);
      const int tief = hexWert(name[i + 3]);
      if (hoch >= 0 && tief >= 0) {
        aus += static_cast<char>(hoch * 16 + tief);
        // Together with the loop's ++i, this moves past all four characters of the escape.
        i += 3;
        continue;
      }
    }
    aus += name[i];
  }
  return aus;
}

std::vector<std::string> appIdKandidaten(std::string_view einheit) {
  // substr on a short name yields only what exists, which cannot equal "app-", so no bounds check
  // is needed.
  if (einheit.substr(0, 4) != "app-") return {};
  std::string_view rumpf;
  if (endetMit(einheit, ".scope")) {
    // Drops "app-" (4) and ".scope" (6): "app-gnome-org.foo-1234.scope" leaves
    // "gnome-org.foo-1234", and the cut at the last '-' leaves "gnome-org.foo".
    rumpf = einheit.substr(4, einheit.size() - 4 - 6);
    const auto zufall = rumpf.rfind('-');  // a scope always ends in -<RANDOM>
    if (zufall == std::string_view::npos) return {};
    rumpf = rumpf.substr(0, zufall);
  } else if (endetMit(einheit, ".service")) {
    rumpf = einheit.substr(4, einheit.size() - 4 - 8);
    rumpf = rumpf.substr(0, rumpf.find('@'));
  } else {
    return {};
  }

  // With a launcher first (the usual form, every desktop shell sets one),
  // then the whole as the id.
  std::vector<std::string_view> lesarten;
  // The launcher reading comes first: "gnome-org.foo" gives "org.foo" and then "gnome-org.foo"; a
  // rumpf without '-' gives one reading.
  if (const auto strich = rumpf.find('-'); strich != std::string_view::npos) lesarten.push_back(rumpf.substr(strich + 1));
  lesarten.push_back(rumpf);

  std::vector<std::string> kandidaten;
  for (auto lesart : lesarten) {
    std::string id = systemdEntschluesselt(lesart);
    if (endetMit(id, ".desktop")) id.resize(id.size() - 8);
    // Empty readings and duplicates are skipped, so the result holds only distinct non-empty ids.
    if (id.empty() || std::find(kandidaten.begin(), kandidaten.end(), id) != kandidaten.end()) continue;
    kandidaten.push_back(std::move(id));
  }
  return kandidaten;
}

std::optional<AppEinheit> appEinheitAusCgroup(std::string_view cgroup) {
  const auto pfad = systemdPfad(cgroup);
  if (!pfad) return std::nullopt;
  // From the innermost component outwards: a unit's own sub-cgroups belong to it.
  std::size_t ende = pfad->size();
  while (ende > 0) {
    // The search for '/' starts before the current component's end. For
    // "/user.slice/app-x-1.scope/sub", "sub" is tested first, then "app-x-1.scope", which returns
    // "/user.slice/app-x-1.scope".
    const auto anfang = pfad->rfind('/', ende - 1);
    const auto start = anfang == std::string_view::npos ? 0 : anfang + 1;
    auto kandidaten = appIdKandidaten(pfad->substr(start, ende - start));
    if (!kandidaten.empty()) return AppEinheit{std::string(pfad->substr(0, ende)), std::move(kandidaten)};
    // The component at the start of the path is the last one tested; for a leading '/', anfang 0
    // makes ende 0 and ends the loop.
    if (anfang == std::string_view::npos) break;
    ende = anfang;
  }
  return std::nullopt;
}

}  // namespace zavren::pulse
