#include "cli/haupt_bundle.h"

#include <map>

#include "cli/info_plist.h"

// The information property list, embedded verbatim by the build.
extern "C" const char zavren_info_plist_anfang[];
extern "C" const char zavren_info_plist_ende[];

namespace zavren {

namespace {

struct Identitaet {
  std::map<std::string, std::string> eintraege;
  std::optional<std::string> kennung;
  std::string version;
};

Identitaet lesen() {
  Identitaet id;
  id.eintraege = infoPlistLesen(
      std::string_view(zavren_info_plist_anfang,
                       static_cast<std::size_t>(zavren_info_plist_ende - zavren_info_plist_anfang)));
  if (auto k = id.eintraege.find("CFBundleIdentifier"); k != id.eintraege.end()) id.kennung = k->second;
  if (auto v = id.eintraege.find("CFBundleShortVersionString"); v != id.eintraege.end()) id.version = v->second;
  return id;
}

// Read once, on first use from any thread, and never destroyed: threads
// that still run while the process exits may ask for it.
const Identitaet& identitaet() {
  static const Identitaet* const id = new Identitaet(lesen());
  return *id;
}

}  // namespace

const std::optional<std::string>& hauptBundleKennung() { return identitaet().kennung; }

const std::string& zavrenAudioVersion() { return identitaet().version; }

std::optional<std::string> infoPlistWert(const std::string& schluessel) {
  const auto& e = identitaet().eintraege;
  auto it = e.find(schluessel);
  if (it == e.end()) return std::nullopt;
  return it->second;
}

}  // namespace zavren
