// Host module for the zavren-audio helper: starts the tool as a child process
// and speaks its interface (arguments, standard output and error, exit codes,
// signals) so that a Node.js host does not have to.
//
// Options shared by every function: binary (path of the tool; default the
// environment variable ZAVREN_AUDIO_BINARY, else "zavren-audio" on PATH) and
// env (variables merged onto process.env for the child). Bad options throw a
// TypeError or RangeError (or reject with it, for the functions that return a
// promise) before any process is started.

import { Aufnahme } from './lib/aufnahme.js';
import { MikrofonBeobachtung } from './lib/mikrofon_beobachtung.js';
import { einmalAusfuehren } from './lib/einmal_befehl.js';
import { captureOptionen, watchOptionen, permissionOptionen, einfacheOptionen } from './lib/optionen.js';

export { ZavrenAudioFehler } from './lib/zavren_audio_fehler.js';

// Starts capture and resolves with the running capture once its first session
// is ready ("bereit"); rejects with a ZavrenAudioFehler when the tool ends
// before that (for example a refused tap: exit code 2 with its fehler event),
// or with the signal's reason when options.signal aborts first.
export async function capture(optionen) {
  const start = captureOptionen(optionen);
  return new Aufnahme(start).bereit(start.signal);
}

// Starts watch; iterate the result for the sets of microphone users.
export function watch(optionen) {
  return new MikrofonBeobachtung(watchOptionen(optionen));
}

// The consent to record system audio: "erlaubt", "verweigert", "offen" or
// "unbekannt". With request: true the tool asks the user first (it waits up
// to 120 s for the answer).
export async function permission(optionen) {
  return (await einmalAusfuehren('berechtigung', 'berechtigung', permissionOptionen(optionen))).systemton;
}

// The audio processes: {art, prozesse, uebersprungen}, sorted by pid.
export async function processes(optionen) {
  return einmalAusfuehren('prozesse', 'prozesse', einfacheOptionen('processes', 'prozesse', optionen));
}

// The tool's version text, e.g. "0.1.0".
export async function version(optionen) {
  return (await einmalAusfuehren('version', 'version', einfacheOptionen('version', 'version', optionen))).version;
}
