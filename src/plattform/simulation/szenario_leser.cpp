#include "plattform/simulation/szenario_leser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include "plattform/simulation/szenario_abschnitte.h"
#include "plattform/simulation/szenario_baum.h"

namespace zavren::simulation {

namespace {

using leser::Json;

// "Zeile L, Spalte C" of the byte at 1-based offset `byte`.
std::string stelle(const std::string& text, std::size_t byte) {
  const std::size_t ende = std::min(byte == 0 ? 0 : byte - 1, text.size());
  std::size_t zeile = 1, anfang = 0;
  for (std::size_t i = 0; i < ende; ++i)
    if (text[i] == '\n') {
      ++zeile;
      anfang = i + 1;
    }
  return "Zeile " + std::to_string(zeile) + ", Spalte " + std::to_string(ende - anfang + 1);
}

// The library's own words after its position prefix.
std::string grund(const nlohmann::json::parse_error& e) {
  std::string w = e.what();
  const auto spalte = w.find("column ");
  if (spalte != std::string::npos) {
    const auto doppelpunkt = w.find(": ", spalte);
    if (doppelpunkt != std::string::npos) return w.substr(doppelpunkt + 2);
  }
  const auto klammer = w.find("] ");
  return klammer == std::string::npos ? w : w.substr(klammer + 2);
}

CoreAudioFehler szenarioFehler(const std::string& name, std::string hinweis) {
  return CoreAudioFehler("Szenario " + name, std::nullopt, "simulation", std::move(hinweis));
}

}  // namespace

Ergebnis<Szenario> szenarioAusJSON(const std::string& text, const std::string& name) {
  Json wurzel;
  try {
    wurzel = leser::szenarioBaum(text);
  } catch (const nlohmann::json::parse_error& e) {
    return szenarioFehler(name, stelle(text, e.byte) + ": kein gültiges JSON (" + grund(e) + ")");
  } catch (const leser::DoppelterSchluessel& d) {
    return szenarioFehler(name, "Schlüssel \"" + d.schluessel + "\" steht zweimal im selben Objekt");
  } catch (const nlohmann::json::exception& e) {
    return szenarioFehler(name, std::string("kein gültiges JSON (") + e.what() + ")");
  }

  try {
    leser::Abschnittsleser abschnitte(std::filesystem::path(name).parent_path());
    Szenario s = abschnitte.lesen(wurzel);
    s.name = name;
    return s;
  } catch (const leser::Problem& p) {
    return szenarioFehler(name, p.text);
  } catch (const nlohmann::json::exception& e) {
    return szenarioFehler(name, e.what());
  } catch (const std::exception& e) {
    return szenarioFehler(name, e.what());
  }
}

Ergebnis<Szenario> szenarioLesen(const std::string& pfad) {
  struct stat info {};
  if (::stat(pfad.c_str(), &info) != 0) {
    const int fehler = errno;
    return szenarioFehler(pfad, fehler == ENOENT ? std::string("Datei nicht gefunden")
                                                 : "Datei nicht lesbar: " + std::string(std::strerror(fehler)));
  }
  if (S_ISDIR(info.st_mode)) return szenarioFehler(pfad, "ist ein Verzeichnis, keine Datei");
  std::ifstream datei(pfad, std::ios::binary);
  if (!datei) return szenarioFehler(pfad, "Datei nicht lesbar: " + std::string(std::strerror(errno)));
  std::string text((std::istreambuf_iterator<char>(datei)), std::istreambuf_iterator<char>());
  if (datei.bad()) return szenarioFehler(pfad, "Datei nicht lesbar");
  return szenarioAusJSON(text, pfad);
}

}  // namespace zavren::simulation
