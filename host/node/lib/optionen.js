// Checks the host's options against the same limits the tool applies to its
// command line, so that bad use fails here, with the option's name, before a
// process is started, and builds the argument list.
//
// The errors are those Node's own APIs throw for bad arguments: a TypeError
// with code ERR_INVALID_ARG_TYPE for a value of the wrong type, and code
// ERR_INVALID_ARG_VALUE for a value of the right type that is not allowed, a
// RangeError when it lies outside the tool's limits (a number out of range or
// not whole, an empty or NUL-holding text the tool cannot take), a TypeError
// otherwise (an unknown option name, a path or variable that cannot be).

const PID_HOECHSTENS = 2147483647;

function typFehler(text) {
  return Object.assign(new TypeError(text), { code: 'ERR_INVALID_ARG_TYPE' });
}

function wertFehler(text, Art = RangeError) {
  return Object.assign(new Art(text), { code: 'ERR_INVALID_ARG_VALUE' });
}

const GEMEINSAM = ['binary', 'env', 'signal'];

function objektPruefen(befehl, optionen, erlaubt) {
  if (optionen === undefined) return {};
  if (optionen === null || typeof optionen !== 'object' || Array.isArray(optionen)) {
    throw typFehler(`${befehl}: options must be an object`);
  }
  for (const schluessel of Object.keys(optionen)) {
    if (!erlaubt.includes(schluessel) && !GEMEINSAM.includes(schluessel)) {
      throw wertFehler(`${befehl}: unknown option "${schluessel}" (known: ${[...erlaubt, ...GEMEINSAM].join(', ')})`, TypeError);
    }
  }
  return optionen;
}

function ganzzahlPruefen(befehl, name, wert, von, bis) {
  if (typeof wert !== 'number') {
    throw typFehler(`${befehl}: ${name} must be an integer, got ${beschreiben(wert)}`);
  }
  if (!Number.isInteger(wert)) throw wertFehler(`${befehl}: ${name} must be an integer, got ${wert}`);
  if (wert < von || wert > bis) {
    throw wertFehler(`${befehl}: ${name} must be from ${von} to ${bis}, got ${wert}`);
  }
  return wert;
}

function pidsPruefen(befehl, pids = []) {
  if (!Array.isArray(pids)) throw typFehler(`${befehl}: ignorePids must be an array of pids`);
  return pids.map((pid, i) => ganzzahlPruefen(befehl, `ignorePids[${i}]`, pid, 1, PID_HOECHSTENS));
}

function praefixePruefen(befehl, praefixe = []) {
  if (!Array.isArray(praefixe)) {
    throw typFehler(`${befehl}: ignoreBundlePrefixes must be an array of strings`);
  }
  praefixe.forEach((praefix, i) => {
    const name = `ignoreBundlePrefixes[${i}]`;
    if (typeof praefix !== 'string') throw typFehler(`${befehl}: ${name} must be a string, got ${beschreiben(praefix)}`);
    if (praefix === '') throw wertFehler(`${befehl}: ${name} must not be empty`);
    if (praefix.includes('\0')) throw wertFehler(`${befehl}: ${name} must not contain a NUL character`);
  });
  return praefixe;
}

function ausschluesse(pids, praefixe) {
  return [
    ...pids.flatMap((pid) => ['--ignoriere-pid', String(pid)]),
    ...praefixe.flatMap((praefix) => ['--ignoriere-bundle-praefix', praefix]),
  ];
}

// binary: the option, else ZAVREN_AUDIO_BINARY, else "zavren-audio" on PATH.
// env: merged onto the host's own environment for the child; it takes
// process.env as it is, and a variable set to undefined is left out of the
// child's environment (as spawn leaves out undefined values).
// signal: aborting stops the run.
function startPruefen(befehl, { binary, env, signal }) {
  if (binary !== undefined) {
    if (typeof binary !== 'string') throw typFehler(`${befehl}: binary must be a path, got ${beschreiben(binary)}`);
    if (binary === '' || binary.includes('\0')) {
      throw wertFehler(`${befehl}: binary must be a non-empty path without NUL`, TypeError);
    }
  }
  if (env !== undefined) {
    if (env === null || typeof env !== 'object' || Array.isArray(env)) {
      throw typFehler(`${befehl}: env must be an object of strings`);
    }
    for (const [name, wert] of Object.entries(env)) {
      if (wert !== undefined && typeof wert !== 'string') {
        throw typFehler(`${befehl}: env.${name} must be a string or undefined, got ${beschreiben(wert)}`);
      }
      if (wert?.includes('\0') || name.includes('\0') || name.includes('=') || name === '') {
        throw wertFehler(`${befehl}: env.${name} must be a variable name and value without NUL`, TypeError);
      }
    }
  }
  if (signal !== undefined && !(signal instanceof AbortSignal)) {
    throw typFehler(`${befehl}: signal must be an AbortSignal`);
  }
  return {
    programm: binary ?? (process.env.ZAVREN_AUDIO_BINARY || 'zavren-audio'),
    umgebung: { ...process.env, ...env },
    signal,
  };
}

export function captureOptionen(optionen) {
  const o = objektPruefen('capture', optionen, ['rate', 'ignorePids', 'ignoreBundlePrefixes', 'maxBufferedFrames']);
  const rate = ganzzahlPruefen('capture', 'rate', o.rate ?? 16000, 8000, 48000);
  if (rate % 10 !== 0) throw wertFehler(`capture: rate must be a multiple of 10, got ${rate}`);
  const pids = pidsPruefen('capture', o.ignorePids);
  const praefixe = praefixePruefen('capture', o.ignoreBundlePrefixes);
  const puffer = ganzzahlPruefen('capture', 'maxBufferedFrames', o.maxBufferedFrames ?? 50, 1, 36000);
  return {
    ...startPruefen('capture', o),
    argumente: ['capture', '--rate', String(rate), ...ausschluesse(pids, praefixe)],
    rate,
    puffer,
  };
}

export function watchOptionen(optionen) {
  const o = objektPruefen('watch', optionen, ['intervalMs', 'ignorePids', 'ignoreBundlePrefixes']);
  const intervall = ganzzahlPruefen('watch', 'intervalMs', o.intervalMs ?? 1000, 100, 60000);
  const pids = pidsPruefen('watch', o.ignorePids);
  const praefixe = praefixePruefen('watch', o.ignoreBundlePrefixes);
  return {
    ...startPruefen('watch', o),
    argumente: ['watch', '--intervall-ms', String(intervall), ...ausschluesse(pids, praefixe)],
  };
}

export function permissionOptionen(optionen) {
  const o = objektPruefen('permission', optionen, ['request']);
  if (o.request !== undefined && typeof o.request !== 'boolean') {
    throw typFehler(`permission: request must be a boolean, got ${beschreiben(o.request)}`);
  }
  return { ...startPruefen('permission', o), argumente: o.request ? ['berechtigung', '--anfragen'] : ['berechtigung'] };
}

export function einfacheOptionen(befehl, argument, optionen) {
  const o = objektPruefen(befehl, optionen, []);
  return { ...startPruefen(befehl, o), argumente: [argument] };
}

function beschreiben(wert) {
  if (typeof wert === 'string') return JSON.stringify(wert);
  if (typeof wert === 'bigint') return `${wert}n`;
  if (wert === null || typeof wert !== 'object') return String(wert);
  return Array.isArray(wert) ? 'an array' : 'an object';
}
