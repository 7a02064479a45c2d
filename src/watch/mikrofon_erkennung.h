// The engine of `watch`: polls the audio-process snapshot, keeps the
// processes that run audio input, drops the tool itself and everything the
// host asked to ignore (an ignored pid together with every process whose
// chain of parents reaches it, as `capture` leaves them out), resolves each
// remaining process to the application a user would recognise, and prints
// one JSON line on standard output whenever that set changes:
//
//   {"art":"mikrofon","prozesse":[{"pid":..,"bundle":..,"name":..,"app_bundle":..}]}
//
// Everything runs on the main queue (the first poll in `starten`, the rest in
// the timer handler, `stoppen` in the lifecycle's clean-up), so no field
// needs a lock. Change lines go to descriptor 1 without the output lock;
// warnings and the final error go through the locked line writer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "coreaudio/app_herkunft.h"
#include "coreaudio/audio_prozess.h"
#include "coreaudio/core_audio_fehler.h"
#include "lifecycle/dispatch.h"

namespace zavren {

// Timer leeway for a poll interval: a tenth of it, at least 10 ms, so that
// the system may coalesce wake-ups.
constexpr std::int64_t spielraumMs(std::int64_t intervallMs) {
  return intervallMs / 10 > 10 ? intervallMs / 10 : 10;
}

// Must be owned by a std::shared_ptr: the timer holds it only weakly and
// does nothing once it is gone.
class MikrofonErkennung : public std::enable_shared_from_this<MikrofonErkennung> {
 public:
  // Failed polls in a row that end the watcher.
  static constexpr std::int64_t maximaleFehlerInFolge = 5;

  // Reads the tool's own pid, executable path and bundle identifier.
  // `hal` and `identitaet` are the platform's seams, chosen by the runner;
  // they outlive the watcher. `beiAbbruch` is called at most once, on the main queue, with the exit
  // code when the watcher gives up (2 after five failed polls in a row, 0
  // when standard output broke).
  MikrofonErkennung(AudioHAL& hal, ProzessIdentitaet& identitaet, std::int64_t intervallMs,
                    const std::vector<pid_t>& ignoriertePIDs,
                    std::vector<std::string> ignoriertePraefixe,
                    std::function<void(std::int32_t)> beiAbbruch);

  MikrofonErkennung(const MikrofonErkennung&) = delete;
  MikrofonErkennung& operator=(const MikrofonErkennung&) = delete;

  // One poll at once on the calling thread; fails with its error (and then
  // starts nothing). Otherwise starts the repeating timer on the main queue.
  Ergebnis<void> starten();
  // Cancels the timer; idempotent.
  void stoppen();

  // One poll: snapshot, warnings, filter, line on change. Fails only when
  // the snapshot fails; then nothing else happens. Public so that tests and
  // the benchmark can drive polls without the main loop.
  Ergebnis<void> abfragenUndMelden();
  // What each timer tick does: a poll, counting failures in a row.
  void timerSchritt();

  // True while the timer exists (after `starten`, before stopping or abort).
  bool laeuft() const { return timer_ != nullptr; }
  // Resolved origins held right now (for tests and the benchmark).
  std::size_t cacheGroesse() const { return herkunftCache_.size(); }

 private:
  // What a process's key stands for while it keeps recording. Both answers
  // are found once, when the key first appears: the chain of parents too,
  // so a recorder whose parent ends meanwhile stays with the ignored host
  // that started it, and a steady poll reads no process table for it.
  struct CacheEintrag {
    AppHerkunft herkunft;
    bool nachkomme = false;          // its chain of parents reaches an ignored pid
    std::uint64_t zuletztAktiv = 0;  // number of the last poll that saw the key
  };
  struct Eintrag {
    std::size_t index;  // position in the snapshot: keeps equal pids in snapshot order
    const AudioProzess* prozess;
    const AppHerkunft* herkunft;
  };

  bool verworfen(const AudioProzess& prozess, const CacheEintrag& eintrag) const;
  bool ignoriertesBundle(const std::string& kennung) const;
  void zeileBauen();
  void abbrechen(std::int32_t code);

  AudioHAL& hal_;
  ProzessIdentitaet& identitaet_;
  const std::int64_t intervallMs_;
  const std::set<pid_t> ignoriertePIDs_;
  const std::vector<std::string> ignoriertePraefixe_;
  const pid_t eigenePID_;
  const std::optional<std::string> eigenerPfad_;
  const std::optional<std::string> eigenesBundle_;
  const std::function<void(std::int32_t)> beiAbbruch_;

  dispatch::source_t timer_;
  std::optional<std::string> letzteZeile_;
  std::int64_t fehlerInFolge_ = 0;
  // Keyed "<pid>|<process object>|<bundle>"; pruned each poll to the keys
  // that poll saw.
  std::unordered_map<std::string, CacheEintrag> herkunftCache_;
  std::set<std::string> gemeldeteWarnungen_;  // only grows
  bool abgebrochen_ = false;

  // Scratch reused from poll to poll, so that a steady poll allocates little.
  std::uint64_t abfrageNummer_ = 0;
  std::string schluessel_;
  std::vector<Eintrag> eintraege_;
  std::string zeile_;
};

}  // namespace zavren
