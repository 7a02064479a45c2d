// The property reads of the seam, dispatched once for every backend over a
// small view of its objects. The dispatch holds the seam's rules: which
// selectors each kind of object answers, in what form (eigenschafts_antwort.h),
// and with which status a read fails:
// - an object that does not exist: kAudioHardwareBadObjectError;
// - a scope other than 'glob' or an element other than 0, or a selector
//   the object does not answer: kAudioHardwareUnknownPropertyError;
// - 'id2p' read for data without a pid as qualifier: kAudio_ParamError (a
//   size query needs none).
// A backend implements the view over its state, asks the dispatch for the
// answer, applies whatever it adds (a simulated fault), and gives the
// answer. The view's lists and texts must stay valid until then.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "coreaudio/audio_hal.h"
#include "coreaudio/eigenschafts_antwort.h"

namespace zavren {

class EigenschaftsSicht {
 public:
  // Aggregate devices are devices here: they answer the same selectors.
  enum class Art { keins, system, prozess, geraet, tap };
  struct Prozess {
    pid_t pid = 0;
    bool eingabe = false;  // 'piri'
    bool ausgabe = false;  // 'piro'
  };

  virtual Art artVon(AudioObjectID objekt) = 0;

  // The system object: 'prs#', 'dev#', 'tps#', 'dOut', 'id2p'.
  virtual std::span<const AudioObjectID> prozessObjekte() = 0;
  virtual std::span<const AudioObjectID> geraete() = 0;
  virtual std::span<const AudioObjectID> taps() = 0;
  virtual AudioObjectID standardAusgabe() = 0;
  virtual AudioObjectID prozessMitPID(pid_t pid) = 0;  // kAudioObjectUnknown for none

  // A process object ('ppid', 'piri', 'piro'; 'pbid', asked only for a
  // data read, since finding it may take a while).
  virtual Prozess prozess(AudioObjectID objekt) = 0;
  virtual std::optional<std::string_view> bundle(AudioObjectID objekt) = 0;

  // A device ('uid ', 'nsrt') or a tap ('tuid', 'tfmt').
  virtual std::string_view uid(AudioObjectID objekt) = 0;
  virtual double rate(AudioObjectID geraet) = 0;
  virtual AudioStreamBasicDescription tapFormat(AudioObjectID tap) = 0;

 protected:
  ~EigenschaftsSicht() = default;
};

// Fills `antwort` for the read of `adresse` on `objekt` (`nurGroesse`: a
// size query): 0, or the status the read fails with.
OSStatus eigenschaftAuswaehlen(EigenschaftsSicht& sicht, bool nurGroesse, AudioObjectID objekt,
                               const AudioObjectPropertyAddress& adresse, std::uint32_t qualifierGroesse,
                               const void* qualifier, EigenschaftsAntwort& antwort);

}  // namespace zavren
