// A scenario: the whole description of a simulated audio system, as a plain
// value. Unit tests build one in code; the tool reads one from the JSON file
// named by ZAVREN_AUDIO_SIMULATION (szenario_leser.h). docs/simulation.md
// describes every field in its JSON form; the names here follow it.
//
// Times are milliseconds of scenario time: 0 is the moment the simulated
// system is created (in the tool: its first platform use), or a later moment
// the scenario names (`ZeitUrsprung`).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "coreaudio/audio_typen.h"

namespace zavren::simulation {

// ---- audio sources --------------------------------------------------------

// A steady tone. Its phase follows absolute scenario time, so it continues
// without a click from one tap to the next.
struct Sinus {
  double frequenzHz = 440.0;
  double amplitude = 0.2;
  // The one channel of the tap it sounds on; absent: every channel.
  std::optional<std::uint32_t> kanal = std::nullopt;
};

// A recording (loaded from a WAV file, or given in code), mixed to mono.
// Sample 0 plays at scenario time `beginnMs`; before that, and after the end
// unless `schleife`, it is silent.
struct Aufnahme {
  std::string pfad;                                  // as named, for messages
  std::shared_ptr<const std::vector<float>> samples;  // mono
  double rate = 48000.0;                             // of `samples`
  double amplitude = 1.0;                            // gain
  std::int64_t beginnMs = 0;
  bool schleife = false;
  std::optional<std::uint32_t> kanal = std::nullopt;  // as with Sinus
};

using Ton = std::variant<Sinus, Aufnahme>;

// ---- objects --------------------------------------------------------------

// A process object of the audio system ('prs#').
struct AudioProzessObjekt {
  AudioObjectID objekt = kAudioObjectUnknown;
  pid_t pid = 0;
  // Absent: 'pbid' answers a null reference. Present and empty: an empty text.
  std::optional<std::string> bundle;
  bool eingabe = false;  // 'piri'
  bool ausgabe = false;  // 'piro'
  // What the process plays while `ausgabe` is on; several sources add up.
  std::vector<Ton> toene;
};

// A running application as the application service reports it.
struct AppEintrag {
  std::optional<std::string> bundle;
  std::optional<std::string> name;  // display name
  int richtlinie = 0;               // activation policy: 0 regular, 1 accessory, 2 prohibited
};

// An entry of the operating system's process table: what the identity
// lookups answer for one pid. The tool's own pid answers from the real
// system unless an entry names it; then each field given overrides.
struct TabellenProzess {
  pid_t pid = 0;
  std::optional<pid_t> eltern;          // absent: 1 (own pid: the real parent)
  std::optional<std::string> pfad;      // executable path
  std::optional<std::string> name;      // short name; absent: last part of `pfad`
  std::optional<pid_t> verantwortlich;  // absent: the pid itself
  std::optional<AppEintrag> app;        // the running application of this pid
};

// An audio device ('dev#') with its UID ('uid ') and nominal rate ('nsrt').
struct Geraet {
  AudioObjectID objekt = kAudioObjectUnknown;
  std::string uid;
  double rate = 48000.0;
};

// A process tap that exists from the start (one of another program).
struct VorhandenerTap {
  AudioObjectID objekt = kAudioObjectUnknown;
  std::string uid;
};

// The stream format of every tap ('tfmt') and of what its input procedures
// deliver. The default is 32-bit float, stereo, interleaved. A mono tap has
// the same format with one channel.
struct TapFormat {
  std::uint32_t formatID = kAudioFormatLinearPCM;
  std::uint32_t bits = 32;
  bool gleitkomma = true;
  std::uint32_t kanaele = 2;
  bool verschachtelt = true;
  std::optional<std::uint32_t> flags;  // overrides the flags derived above
  std::optional<double> rate;          // default: the output device's rate

  AudioStreamBasicDescription beschreibung(double geraeteRate, bool mono = false) const;
};

// A buffer list that departs from the plain one, on every `jede`-th call of
// an input procedure (counted from 1). `puffer` picks one buffer of the list;
// absent: every buffer. The list-wide kinds ignore it.
struct PufferAbweichung {
  enum class Art {
    ohneListe,      // the block gets no buffer list at all
    ohnePuffer,     // a list with mNumberBuffers 0
    ohneDaten,      // mData is null (mDataByteSize stays)
    nullKanaele,    // mNumberChannels is 0
    framesMehr,     // `anzahl` more frames of silence than the call's frames
    framesWeniger,  // `anzahl` fewer frames: the end of the call is missing
    bytesMehr,      // mDataByteSize is `anzahl` bytes larger (exactly that much memory)
  };
  Art art = Art::ohneDaten;
  std::uint32_t jede = 1;
  std::optional<std::uint32_t> puffer;
  std::uint32_t anzahl = 0;
};

struct IOEinstellungen {
  std::uint32_t frames = 512;    // per buffer
  bool hostzeitGueltig = true;   // kAudioTimeStampHostTimeValid in the time stamps
  // The device clock runs this many millionths fast (negative: slow): it
  // delivers rate x (1 + ppm/1e6) frames per second of real time, stamped
  // with the real host time of their first sample.
  double driftPpm = 0.0;
  // Each call comes up to this much later than its due time (uniformly at
  // random, the same sequence in every run); the time stamps stay exact.
  std::int64_t jitterMs = 0;
  std::vector<PufferAbweichung> abweichungen;
};

// How long destroyed taps and aggregate devices stay listed.
struct Abbau {
  std::int64_t tapVerzoegerungMs = 0;
  std::int64_t geraetVerzoegerungMs = 0;
};

// ---- consent --------------------------------------------------------------

struct Anfrage {
  bool antwortet = true;             // false: the completion never runs
  std::int64_t nachMs = 0;           // the answer comes this long after the request
  std::optional<std::int32_t> audio;       // new preflight answers, when given
  std::optional<std::int32_t> bildschirm;
};

struct Zustimmung {
  bool vorhanden = true;             // the consent library can be loaded
  bool preflightVorhanden = true;    // TCCAccessPreflight is found
  bool anfrageVorhanden = true;      // TCCAccessRequest is found
  std::int32_t bildschirm = 2;       // preflight "kTCCServiceScreenCapture"
  std::int32_t audio = 0;            // preflight "kTCCServiceAudioCapture"
  Anfrage anfrage{true, 0, 0, std::nullopt};
};

// ---- faults ---------------------------------------------------------------

// Which reads a fault takes: the size query, the data read, or both.
enum class Abfrage { beide, groesse, daten };

// A property read that fails: one property of one object (or of every tap
// or every aggregate device the tool creates) answers `status`, or status 0
// with a byte count of `groesse`. It acts on every matching read within the
// window [vonMs, bisMs), at most `anzahl` times when given.
struct Lesefehler {
  enum class Ziel { objekt, jederTap, jedesAggregat };
  Ziel ziel = Ziel::objekt;
  AudioObjectID objekt = kAudioObjectUnknown;
  AudioObjectPropertySelector eigenschaft = 0;
  std::optional<OSStatus> status;
  std::optional<std::uint32_t> groesse;
  Abfrage abfrage = Abfrage::beide;
  std::optional<std::uint64_t> anzahl;
  std::optional<std::int64_t> vonMs;
  std::optional<std::int64_t> bisMs;
  // The first this many matching reads pass untouched (and go on to the
  // next entries); `anzahl` counts from the first read it acts on.
  std::uint64_t auslassen = 0;
};

// The calls of the audio system that can be made to fail or to hang.
enum class Aufruf {
  AudioObjectAddPropertyListenerBlock,
  AudioObjectRemovePropertyListenerBlock,
  AudioHardwareCreateProcessTap,
  AudioHardwareDestroyProcessTap,
  AudioHardwareCreateAggregateDevice,
  AudioHardwareDestroyAggregateDevice,
  AudioDeviceCreateIOProcIDWithBlock,
  AudioDeviceStart,
  AudioDeviceStop,
  AudioDeviceDestroyIOProcID,
};
inline constexpr int kAufrufAnzahl = 10;
const char* aufrufName(Aufruf aufruf);
std::optional<Aufruf> aufrufAusName(const std::string& name);

// A call that fails (answers `status` and does nothing), or succeeds without
// giving an id back (`ohneID`, create calls only), or only takes long
// (`verzoegerungMs` before it answers, with or without `status`). It acts on
// every call, or on the first `anzahl` calls, or on the `nummer`-th call
// only (counted from 1 over all calls of that function).
struct Aufruffehler {
  Aufruf aufruf = Aufruf::AudioHardwareCreateProcessTap;
  std::optional<OSStatus> status;
  bool ohneID = false;
  std::optional<std::uint64_t> anzahl;
  std::optional<std::uint64_t> nummer;
  std::int64_t verzoegerungMs = 0;
};

// ---- timeline -------------------------------------------------------------

struct Ereignis {
  enum class Art {
    erscheint,           // `prozess` joins the process list
    verschwindet,        // process `objekt` leaves it
    eingabeAn,
    eingabeAus,
    ausgabeAn,
    ausgabeAus,
    standardAusgabe,     // the default output device becomes `objekt` (0: none)
    benachrichtigung,    // listeners of (`objekt`, `eigenschaft`) run, nothing changes
    zustimmung,          // the preflight answers change
    geraetErscheint,     // `geraet` joins the device list
    geraetVerschwindet,  // device `objekt` leaves it
    rate,                // device `objekt` gets the nominal rate `rate`
    prozessStartet,      // `eintrag` enters the process table (replacing its pid)
    prozessEndet,        // pid `pid` leaves the process table
  };
  std::int64_t ms = 0;
  Art art = Art::benachrichtigung;
  AudioObjectID objekt = kAudioObjectUnknown;
  AudioObjectPropertySelector eigenschaft = kAudioHardwarePropertyDefaultOutputDevice;
  std::optional<AudioProzessObjekt> prozess;
  std::optional<Geraet> geraet;
  std::optional<std::int32_t> audio;
  std::optional<std::int32_t> bildschirm;
  double rate = 0.0;
  std::optional<TabellenProzess> eintrag;
  pid_t pid = 0;
};

// ---- the whole system -----------------------------------------------------

// Where scenario time 0 lies. Before a later origin comes, scenario time
// stands at 0: events at 0 happen at once, everything later waits for it.
enum class ZeitUrsprung {
  start,       // the creation of the simulated system
  ersterTap,   // the first process tap created through the seam
  ersteDaten,  // the first sample of the first buffer an input procedure delivers
};

struct Szenario {
  std::string name;  // where it came from, for messages

  ZeitUrsprung zeitAb = ZeitUrsprung::start;

  std::vector<AudioProzessObjekt> prozesse;  // in the order of 'prs#'
  std::vector<TabellenProzess> prozesstabelle;
  bool verantwortungVorhanden = true;        // the responsibility function exists

  std::vector<Geraet> geraete;               // in the order of 'dev#'
  // Absent: the first device, or none when there is no device.
  std::optional<AudioObjectID> standardAusgabe;
  std::vector<VorhandenerTap> taps;

  TapFormat tapFormat;
  IOEinstellungen io;
  Abbau abbau;
  Zustimmung zustimmung;

  std::vector<Lesefehler> lesefehler;      // the first that matches acts
  std::vector<Aufruffehler> aufruffehler;  // the first that matches acts
  std::vector<Ereignis> zeitplan;          // any order; equal times keep theirs
};

}  // namespace zavren::simulation
