// Host module for the zavren-audio helper: starts the tool as a child process
// and speaks its interface (arguments, standard output and error, exit codes,
// signals) so that a Node.js host does not have to.
//
// Options shared by every function: binary (path of the tool; default the
// environment variable ZAVREN_AUDIO_BINARY, else "zavren-audio" on PATH), env
// (variables merged onto process.env for the child) and signal (an
// AbortSignal that stops the run). Bad options throw a TypeError or
// RangeError with Node's codes ERR_INVALID_ARG_TYPE or ERR_INVALID_ARG_VALUE
// (or reject with it, for the functions that return a promise) before any
// process is started. A signal that has already aborted starts nothing either:
// every function fails at once with the abort error (name "AbortError", code
// "ABORT_ERR", the signal's reason as cause), as Node's own APIs do. Everything
// else that goes wrong is a ZavrenAudioError with a stable code.

import { Capture } from './lib/aufnahme.js';
import { MicrophoneWatch } from './lib/mikrofon_beobachtung.js';
import { einmalAusfuehren } from './lib/einmal_befehl.js';
import { captureOptionen, watchOptionen, permissionOptionen, einfacheOptionen } from './lib/optionen.js';
import { abbruchFehler } from './lib/zavren_audio_fehler.js';

export { ZavrenAudioError } from './lib/zavren_audio_fehler.js';
export { Capture, MicrophoneWatch };

// Starts capture and resolves with the running capture once its first session
// is ready ("bereit"); rejects with a ZavrenAudioError when the tool ends
// before that (for example a refused tap: exit code 2 with its fehler event),
// or with code ABORT_ERR when options.signal aborts first.
export async function capture(options) {
  return new Capture(nichtAbgebrochen('capture', captureOptionen(options))).bereit();
}

// Starts watch; iterate the result for the sets of microphone users. Being
// synchronous, it throws where the others reject.
export function watch(options) {
  return new MicrophoneWatch(nichtAbgebrochen('watch', watchOptionen(options)));
}

// The consent to record system audio: "erlaubt", "verweigert", "offen" or
// "unbekannt". With request: true the tool asks the user first (it waits up
// to 120 s for the answer; the signal can end that wait).
export async function permission(options) {
  const start = nichtAbgebrochen('berechtigung', permissionOptionen(options));
  return (await einmalAusfuehren('berechtigung', 'berechtigung', start)).systemton;
}

// The audio processes: {art, prozesse, uebersprungen}, sorted by pid.
export async function processes(options) {
  return einmalAusfuehren('prozesse', 'prozesse', nichtAbgebrochen('prozesse', einfacheOptionen('processes', 'prozesse', options)));
}

// The tool's version text, e.g. "0.1.0".
export async function version(options) {
  return (await einmalAusfuehren('version', 'version', nichtAbgebrochen('version', einfacheOptionen('version', 'version', options)))).version;
}

// The checked options of a call, or the abort error when its signal has
// already fired: then no tool is started.
function nichtAbgebrochen(befehl, start) {
  if (start.signal?.aborted) throw abbruchFehler(befehl, {}, start.signal.reason);
  return start;
}
