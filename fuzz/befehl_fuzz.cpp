// The command-line reader on arbitrary argument vectors: the input is split
// into arguments at NUL bytes. Reading must never crash; an accepted command
// must obey every option rule, and a rejection must make a readable event.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/befehl_leser.h"
#include "output/ausgabe.h"
#include "pruefe.h"

namespace {

bool enthaelt(const std::vector<std::string>& argumente, const std::string& s) {
  for (std::size_t i = 1; i < argumente.size(); ++i) {
    if (argumente[i] == s) return true;
  }
  return false;
}

template <class B>
void listenPruefen(const B& b, const std::vector<std::string>& argumente) {
  for (pid_t pid : b.ignoriertePIDs) PRUEFE(pid >= 1);
  for (const auto& p : b.ignoriertePraefixe) {
    PRUEFE(!p.empty());
    PRUEFE(enthaelt(argumente, p));
  }
  // Every list entry took an option and a value.
  PRUEFE(2 * (b.ignoriertePIDs.size() + b.ignoriertePraefixe.size()) <= argumente.size() - 1);
}

bool beginntMit(const std::string& s, const char* anfang) { return s.rfind(anfang, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  std::vector<std::string> argumente;
  if (groesse > 0) {
    argumente.emplace_back();
    for (std::size_t i = 0; i < groesse; ++i) {
      if (daten[i] == 0) argumente.emplace_back();
      else argumente.back() += static_cast<char>(daten[i]);
    }
  }

  auto ergebnis = zavren::befehlLesen(argumente);
  if (!ergebnis.ok()) {
    const std::string& m = ergebnis.fehler().meldung;
    PRUEFE(!m.empty());
    PRUEFE(argumente.empty() == (m == "kein Befehl angegeben"));
    PRUEFE(beginntMit(m, "kein Befehl") || beginntMit(m, "unbekannter Befehl \"") ||
           beginntMit(m, "unbekannte Option \"") || beginntMit(m, "--"));
    // The message carries user bytes; its event must still be one valid line.
    std::string zeile = zavren::Ausgabe::fehler("argumente", m).kodiert();
    PRUEFE(zeile.find('\n') == std::string::npos);
    auto geparst = nlohmann::json::parse(zeile, nullptr, false);
    PRUEFE(!geparst.is_discarded());
    PRUEFE(geparst["code"] == "argumente");
    return 0;
  }

  PRUEFE(!argumente.empty());
  const auto& befehl = ergebnis.wert();
  const std::string& wort = argumente.front();
  if (const auto* w = std::get_if<zavren::WatchBefehl>(&befehl)) {
    PRUEFE(wort == "watch");
    PRUEFE(w->intervallMs >= 100 && w->intervallMs <= 60000);
    PRUEFE(w->intervallMs == 1000 || enthaelt(argumente, "--intervall-ms"));
    listenPruefen(*w, argumente);
  } else if (const auto* c = std::get_if<zavren::CaptureBefehl>(&befehl)) {
    PRUEFE(wort == "capture");
    PRUEFE(c->rate >= 8000 && c->rate <= 48000 && c->rate % 10 == 0);
    PRUEFE(c->rate == 16000 || enthaelt(argumente, "--rate"));
    listenPruefen(*c, argumente);
  } else if (const auto* b = std::get_if<zavren::BerechtigungBefehl>(&befehl)) {
    PRUEFE(wort == "berechtigung");
    PRUEFE(b->anfragen == (argumente.size() > 1));
  } else if (std::holds_alternative<zavren::VersionBefehl>(befehl)) {
    PRUEFE(wort == "version" && argumente.size() == 1);
  } else {
    PRUEFE(wort == "prozesse" && argumente.size() == 1);
  }
  return 0;
}
