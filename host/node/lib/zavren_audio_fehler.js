// The one error type for everything the tool itself did wrong or could not do:
// it could not be started, it ended early or not in order, or it reported a
// failure. Bad use of this module is a TypeError or RangeError instead, thrown
// before any process is started.
//
// exitCode and signal are those of the ended process (Node's own names);
// fehler is the tool's last "fehler" event, beendet its "beendet" event when
// one was written; killed is true when the process had to be killed because it
// did not end within the stop time.

export class ZavrenAudioFehler extends Error {
  constructor(message, { exitCode = null, signal = null, fehler = null, beendet = null, killed = false, cause } = {}) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = 'ZavrenAudioFehler';
    this.exitCode = exitCode;
    this.signal = signal;
    this.fehler = fehler;
    this.beendet = beendet;
    this.killed = killed;
  }
}

// The error for a process that ended with the given status; befehl names the
// command, fehler, warnung and beendet are the last such events it reported.
// A fehler explains the end best; a warning only for exit code 1, where it is
// the tool's note that its clean-up hung.
export function fehlerFuerEnde(befehl, { exitCode, signal, killed, fehler, warnung, beendet }) {
  let grund;
  if (killed) {
    grund = `did not end within ${STOPP_FRIST_MS / 1000} s of SIGTERM and was killed`;
  } else if (signal) {
    grund = `was ended by ${signal}`;
  } else {
    grund = `ended with exit code ${exitCode}`;
  }
  const meldung = fehler ?? (exitCode === 1 ? warnung : null);
  const detail = meldung ? `: ${meldung.code}: ${meldung.detail}` : '';
  return new ZavrenAudioFehler(`zavren-audio ${befehl} ${grund}${detail}`, {
    exitCode,
    signal,
    fehler,
    beendet,
    killed,
  });
}

// After SIGTERM the tool gives its clean-up 5 s before it exits by itself
// (code 1); the host waits one second more before it kills.
export const STOPP_FRIST_MS = 6000;
