/*
 * Parses key-file text in one pass into an ordered list of group names and a list of (group, key,
 * value) entries. Lookups scan those lists linearly, so for repeated keys the first one written
 * wins. Each line is trimmed of blanks and a trailing carriage return before it is classed as a
 * comment, a group header or a key line.
 */
#include "plattform/linux/desktop_schluesseldatei.h"

#include <algorithm>

namespace zavren::pulse {

namespace {

std::string_view ohneRaender(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string entschluesselt(std::string_view roh) {
  std::string aus;
  aus.reserve(roh.size());
  for (std::size_t i = 0; i < roh.size(); ++i) {
    // A backslash that is the last character has nothing to escape, so it is copied as is.
    if (roh[i] != '\\' || i + 1 == roh.size()) {
      aus += roh[i];
      continue;
    }
    // Advances past the backslash to the escaped character: "a\sb" becomes "a b".
    switch (roh[++i]) {
      case 's': aus += ' '; break;
      case 'n': aus += '\n'; break;
      case 't': aus += '\t'; break;
      case 'r': aus += '\r'; break;
      case '\\': aus += '\\'; break;
      default:  // unknown escapes stay as written
        aus += '\\';
        aus += roh[i];
    }
  }
  return aus;
}

}  // namespace

DesktopSchluesseldatei DesktopSchluesseldatei::lesen(std::string_view text) {
  DesktopSchluesseldatei datei;
  std::string gruppe;
  bool inGruppe = false;
  while (!text.empty()) {
    const auto ende = text.find('\n');
    std::string_view zeile = text.substr(0, ende);
    text.remove_prefix(ende == std::string_view::npos ? text.size() : ende + 1);
    zeile = ohneRaender(zeile);
    if (zeile.empty() || zeile.front() == '#') continue;
    if (zeile.front() == '[') {
      const auto zu = zeile.find(']');
      // A '[' line without ']' leaves inGruppe false, so the key lines after it are dropped until
      // a valid header; any text after ']' is ignored.
      inGruppe = zu != std::string_view::npos;
      if (inGruppe) {
        gruppe = std::string(zeile.substr(1, zu - 1));
        // Repeated group names are kept; hatGruppe only needs their presence.
        datei.gruppen_.push_back(gruppe);
      }
      continue;
    }
    const auto gleich = zeile.find('=');
    if (!inGruppe || gleich == std::string_view::npos) continue;  // lines before any group, or malformed
    std::string schluessel(ohneRaender(zeile.substr(0, gleich)));
    if (schluessel.empty()) continue;
    // Key and value are trimmed separately, so "Name = Foo " stores key "Name" with value "Foo";
    // only the value is unescaped.
    datei.eintraege_.push_back({gruppe, std::move(schluessel), entschluesselt(ohneRaender(zeile.substr(gleich + 1)))});
  }
  return datei;
}

bool DesktopSchluesseldatei::hatGruppe(std::string_view gruppe) const {
  return std::find(gruppen_.begin(), gruppen_.end(), gruppe) != gruppen_.end();
}

std::optional<std::string> DesktopSchluesseldatei::wert(std::string_view gruppe, std::string_view schluessel) const {
  for (const auto& e : eintraege_)
    if (e.gruppe == gruppe && e.schluessel == schluessel) return e.wert;
  return std::nullopt;
}

}  // namespace zavren::pulse
