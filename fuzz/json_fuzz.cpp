// The serialiser against an independent reader: a value tree is built from
// the input bytes, serialised, read back with nlohmann-json and compared with
// the same tree built there. Texts round-trip exactly when they are valid
// UTF-8; invalid ones must come back with each bad sequence replaced.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "output/json.h"
#include "pruefe.h"

namespace {

using Erwartet = nlohmann::ordered_json;

// The text as a reader sees it: nlohmann's replacement of ill-formed UTF-8
// follows the same rule (one U+FFFD per maximal bad subpart).
std::string gelesenerText(const std::string& s) {
  auto kodiert = nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(kodiert).get<std::string>();
}

struct Paar {
  zavren::JSON wert;
  Erwartet erwartet;
};

Paar bauen(FuzzedDataProvider& d, int tiefe) {
  const int hoechsteArt = tiefe < 8 ? 6 : 4;
  switch (d.ConsumeIntegralInRange<int>(0, hoechsteArt)) {
    case 0: {
      std::string s = d.ConsumeRandomLengthString(64);
      return {zavren::JSON::text(s), Erwartet(gelesenerText(s))};
    }
    case 1: {
      auto z = d.ConsumeIntegral<std::int64_t>();
      return {zavren::JSON::zahl(z), Erwartet(z)};
    }
    case 2: {
      auto bits = d.ConsumeIntegral<std::uint64_t>();
      double x;
      std::memcpy(&x, &bits, sizeof x);
      return {zavren::JSON::kommazahl(x), std::isfinite(x) ? Erwartet(x) : Erwartet(nullptr)};
    }
    case 3: {
      bool b = d.ConsumeBool();
      return {zavren::JSON::wahrheit(b), Erwartet(b)};
    }
    case 4:
      return {zavren::JSON::null(), Erwartet(nullptr)};
    case 5: {
      zavren::JSON::Liste liste;
      Erwartet erwartet = Erwartet::array();
      auto n = d.ConsumeIntegralInRange<int>(0, 8);
      for (int i = 0; i < n && d.remaining_bytes() > 0; ++i) {
        auto p = bauen(d, tiefe + 1);
        liste.push_back(p.wert);
        erwartet.push_back(p.erwartet);
      }
      return {zavren::JSON::liste(std::move(liste)), erwartet};
    }
    default: {
      // The reader merges repeated keys, so each key (as read) is used once.
      zavren::JSON::Objekt paare;
      Erwartet erwartet = Erwartet::object();
      std::set<std::string> gesehen;
      auto n = d.ConsumeIntegralInRange<int>(0, 8);
      for (int i = 0; i < n && d.remaining_bytes() > 0; ++i) {
        std::string schluessel = d.ConsumeRandomLengthString(16);
        auto p = bauen(d, tiefe + 1);
        std::string gelesen = gelesenerText(schluessel);
        if (!gesehen.insert(gelesen).second) continue;
        paare.emplace_back(schluessel, p.wert);
        erwartet[gelesen] = p.erwartet;
      }
      return {zavren::JSON::objekt(std::move(paare)), erwartet};
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  FuzzedDataProvider d(daten, groesse);
  Paar p = bauen(d, 0);
  std::string kodiert = p.wert.kodiert();

  // One line, no raw control characters, no raw line or paragraph separator.
  for (unsigned char c : kodiert) PRUEFE(c >= 0x20);
  PRUEFE(kodiert.find("\xE2\x80\xA8") == std::string::npos);
  PRUEFE(kodiert.find("\xE2\x80\xA9") == std::string::npos);

  auto geparst = Erwartet::parse(kodiert, nullptr, false);
  PRUEFE(!geparst.is_discarded());
  if (geparst != p.erwartet) {
    std::fprintf(::stderr, "kodiert:  %s\nerwartet: %s\n", kodiert.c_str(),
                 p.erwartet.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::abort();
  }
  // Writing again gives the same bytes.
  PRUEFE(p.wert.kodiert() == kodiert);
  return 0;
}
