// The reader of a scenario's sections, one file a part of the format:
// the whole and its cross references (szenario_abschnitte.cpp), the objects
// (_objekte), the settings (_einstellungen), the injected faults (_fehler)
// and the timeline (_zeitplan). Each section reader stops at the first
// problem (szenario_werte.h); references between sections are checked once
// the whole file is read. Used by szenario_leser.cpp only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plattform/simulation/szenario.h"
#include "plattform/simulation/szenario_werte.h"

namespace zavren::simulation::leser {

class Abschnittsleser {
 public:
  // `basis`: the directory WAV files are relative to.
  explicit Abschnittsleser(std::filesystem::path basis) : basis_(std::move(basis)) {}

  Szenario lesen(const Json& wurzel);

 private:
  // ---- objects (szenario_abschnitte_objekte.cpp) ----
  AudioProzessObjekt prozess(const Json& j, const std::string& pfad);
  Ton ton(const Json& j, const std::string& pfad);
  // The tool's channel of a source: a channel of the tap format, checked
  // once the whole file is read.
  std::optional<std::uint32_t> kanal(const Objekt& o);
  // `amAnfang`: an entry of the initial table, where a pid may stand only
  // once; a process started later may take the pid of one that is listed.
  TabellenProzess tabellenProzess(const Json& j, const std::string& pfad, bool amAnfang = true);
  static int richtlinie(const Json& j, const std::string& pfad);
  Geraet geraet(const Json& j, const std::string& pfad);
  VorhandenerTap vorhandenerTap(const Json& j, const std::string& pfad);

  // ---- settings (szenario_abschnitte_einstellungen.cpp) ----
  TapFormat tapFormat(const Json& j, const std::string& pfad);
  IOEinstellungen io(const Json& j, const std::string& pfad);
  PufferAbweichung abweichung(const Json& j, const std::string& pfad);
  static Abbau abbau(const Json& j, const std::string& pfad);
  static std::int32_t preflight(const Json& j, const std::string& pfad);
  static Zustimmung zustimmung(const Json& j, const std::string& pfad);

  // ---- faults (szenario_abschnitte_fehler.cpp) ----
  Lesefehler lesefehler(const Json& j, const std::string& pfad);
  static Aufruffehler aufruffehler(const Json& j, const std::string& pfad);

  // ---- timeline (szenario_abschnitte_zeitplan.cpp) ----
  Ereignis ereignis(const Json& j, const std::string& pfad);

  // ---- the origin of scenario time (szenario_abschnitte.cpp) ----
  static ZeitUrsprung zeitUrsprung(const Json& j, const std::string& pfad);

  // ---- cross references (szenario_abschnitte.cpp) ----
  struct Verweis {
    enum class Art { prozess, geraet, beliebig };
    std::string pfad;
    AudioObjectID objekt;
    Art art;
  };

  void definiere(AudioObjectID objekt, const std::string& pfad);
  void pruefeVerweise(const Szenario& s);

  std::filesystem::path basis_;
  std::map<AudioObjectID, std::string> definitionen_;
  std::set<AudioObjectID> prozessObjekte_;
  std::set<AudioObjectID> geraeteObjekte_;
  std::set<pid_t> tabellenPIDs_;
  std::vector<Verweis> verweise_;
  std::vector<std::pair<std::string, std::uint32_t>> kanalVerweise_;
  std::vector<std::pair<std::string, std::uint32_t>> pufferVerweise_;
};

}  // namespace zavren::simulation::leser
