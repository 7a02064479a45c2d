// The one error type for everything the tool itself did wrong or could not do:
// it could not be started, it ended early or not in order, it reported a
// failure, or the host aborted the run. Bad use of this module is a TypeError
// or RangeError instead, thrown before any process is started.
//
// code is stable and says what happened: the tool's own code from the event
// that explains the end ("argumente", "core_audio", "keine_berechtigung",
// "simulation", "abbau_haengt", ...: lower case, as the tool prints it), or
// one of this module's codes (upper case, so they never meet the tool's):
//   ERR_BINARY_NOT_FOUND  the binary does not exist (spawn ENOENT)
//   ERR_START_FAILED      the binary exists but could not be started
//   ERR_UNEXPECTED_EXIT   the tool ended not in order and said nothing about why
//   ABORT_ERR             the run's AbortSignal fired (Node's own code for that)
//
// exitCode and signal are those of the ended process (Node's own names);
// event is the tool's event that explains the end, as it printed it; ended its
// "beendet" event when one was written; killed is true when the process had to
// be killed because it did not end within the stop time; cause is the system
// error of a failed start or the reason of an abort.

export class ZavrenAudioError extends Error {
  constructor(message, { code = CODES.unerwartet, exitCode = null, signal = null, event = null, ended = null, killed = false, cause } = {}) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = 'ZavrenAudioError';
    this.code = code;
    this.exitCode = exitCode;
    this.signal = signal;
    this.event = event;
    this.ended = ended;
    this.killed = killed;
  }
}

export const CODES = Object.freeze({
  nichtGefunden: 'ERR_BINARY_NOT_FOUND',
  startFehlgeschlagen: 'ERR_START_FAILED',
  unerwartet: 'ERR_UNEXPECTED_EXIT',
  abgebrochen: 'ABORT_ERR',
});

// After SIGTERM the tool gives its clean-up 5 s before it exits by itself
// (code 1); the host waits one second more before it kills.
export const STOPP_FRIST_MS = 6000;

// kAudioHardwareNotRunningError as the tool writes it into a detail text. On
// Linux it means that no sound server answered the tool.
const KEIN_AUDIOSYSTEM = "OSStatus 1937010544 ('stop')";
const LINUX_HINWEIS =
  'no sound server answered for this user: check that one runs (`pactl info`) and that the tool gets ' +
  'the same PULSE_SERVER and XDG_RUNTIME_DIR as the user session';

// The error for a process that ended with the given status; befehl names the
// command, fehler, warnung and beendet are the last such events it reported.
// A fehler explains the end best; a warning only for exit code 1, where it is
// the tool's note that its clean-up hung.
export function fehlerFuerEnde(befehl, { exitCode, signal, killed, fehler, warnung, beendet }, plattform = process.platform) {
  let grund;
  if (killed) {
    grund = `did not end within ${STOPP_FRIST_MS / 1000} s of SIGTERM and was killed`;
  } else if (signal) {
    grund = `was ended by ${signal}`;
  } else {
    grund = `ended with exit code ${exitCode}`;
  }
  const meldung = fehler ?? (exitCode === 1 ? warnung : null);
  let detail = meldung ? `: ${meldung.code}: ${meldung.detail}` : '';
  if (plattform === 'linux' && meldung?.detail?.includes(KEIN_AUDIOSYSTEM)) detail += ` (${LINUX_HINWEIS})`;
  return new ZavrenAudioError(`zavren-audio ${befehl} ${grund}${detail}`, {
    code: meldung?.code ?? CODES.unerwartet,
    exitCode,
    signal,
    event: meldung,
    ended: beendet,
    killed,
  });
}

// The error of a start that failed before the tool ran (spawn's error).
export function startFehler(befehl, programm, systemFehler) {
  const fehlt = systemFehler.code === 'ENOENT';
  const hinweis = fehlt ? ': install it, or give its path (option binary, or ZAVREN_AUDIO_BINARY)' : '';
  return new ZavrenAudioError(`zavren-audio ${befehl} could not be started (${programm}): ${systemFehler.message}${hinweis}`, {
    code: fehlt ? CODES.nichtGefunden : CODES.startFehlgeschlagen,
    cause: systemFehler,
  });
}

// The error of a run the host aborted through its AbortSignal; exitCode and
// signal are those of the tool it ended (null when none was started). The
// name is set on the instance, as Node sets it on its own AbortError.
export function abbruchFehler(befehl, { exitCode = null, signal = null } = {}, grund) {
  const fehler = new ZavrenAudioError(`zavren-audio ${befehl} was aborted`, {
    code: CODES.abgebrochen,
    exitCode,
    signal,
    cause: grund,
  });
  fehler.name = 'AbortError';
  return fehler;
}
