/*
 * Turns a scenario file or scenario text into a Szenario, or into one CoreAudioFehler with code
 * "simulation". szenarioLesen reads the file up to kSzenarioGrenze, maps each read problem to a
 * message and hands the text to szenarioAusJSON. That function works in two stages. First it
 * builds the JSON tree, turning syntax errors into a line and column and reporting a repeated key.
 * Then it runs Abschnittsleser over the tree, with the scenario's directory as the base for WAV
 * paths, and turns the first Problem or library exception into the hint text through
 * szenarioFehler.
 */
#include "plattform/simulation/szenario_leser.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <variant>

#include "plattform/simulation/begrenzt_lesen.h"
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
  // The library's message holds its own byte position, which would repeat what stelle already
  // reports. Keep only the text after "column N: ", or else the text after the first "] ", or the
  // whole message if neither is found.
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
    // For a bare file name, parent_path is empty, and ton then opens WAV paths exactly as they are
    // written.
    leser::Abschnittsleser abschnitte(std::filesystem::path(name).parent_path());
    Szenario s = abschnitte.lesen(wurzel);
    s.name = name;
    return s;
  } catch (const leser::Problem& p) {
    // Problem carries the complete hint, path included, so it is passed on unchanged.
    return szenarioFehler(name, p.text);
  } catch (const nlohmann::json::exception& e) {
    return szenarioFehler(name, e.what());
  } catch (const std::exception& e) {
    return szenarioFehler(name, e.what());
  }
}

Ergebnis<Szenario> szenarioLesen(const std::string& pfad) {
  auto gelesen = begrenztLesen(pfad, kSzenarioGrenze);
  // Each read problem maps to its own message; only leseFehler has no specific text.
  if (const auto* p = std::get_if<Leseproblem>(&gelesen)) {
    switch (p->art) {
      case Leseproblem::Art::nichtGefunden:
        return szenarioFehler(pfad, "Datei nicht gefunden");
      case Leseproblem::Art::nichtOeffenbar:
        return szenarioFehler(pfad, "Datei nicht lesbar: " + std::string(std::strerror(p->fehlernummer)));
      case Leseproblem::Art::verzeichnis:
        return szenarioFehler(pfad, "ist ein Verzeichnis, keine Datei");
      case Leseproblem::Art::zuGross:
        // Ties the fixed "16 MiB" in the message to the constant, so changing the limit fails to
        // compile until the text is updated.
        static_assert(kSzenarioGrenze == std::size_t{16} << 20, "the message names the limit");
        return szenarioFehler(pfad, "Datei größer als 16 MiB");
      case Leseproblem::Art::leseFehler:
        // Leaves the switch so that leseFehler gets the generic message below.
        break;
    }
    return szenarioFehler(pfad, "Datei nicht lesbar");
  }
  return szenarioAusJSON(std::get<std::string>(gelesen), pfad);
}

}  // namespace zavren::simulation
