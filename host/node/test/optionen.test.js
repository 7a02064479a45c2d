// Bad use fails before a process starts, with the option named; the limits
// are the tool's own, so values at its bounds still start it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { capture, watch, permission, processes, version, ZavrenAudioError } from '../index.js';
import { fileURLToPath } from 'node:url';
import { auf, werkzeug } from './hilfen.js';

// A binary that does not exist: had a process been started, the error would
// be a ZavrenAudioError about the start, not the option's TypeError or RangeError.
const nirgends = { binary: '/nicht/vorhanden/zavren-audio' };

// Each case: the options, then the error as Node's own APIs would throw it:
// its class, its code, and what the message names.
const TYP = [TypeError, 'ERR_INVALID_ARG_TYPE'];
const WERT = [RangeError, 'ERR_INVALID_ARG_VALUE'];
const NAME = [TypeError, 'ERR_INVALID_ARG_VALUE'];
const falscheCapture = [
  [{ rate: 7990 }, WERT, /rate/],
  [{ rate: 48010 }, WERT, /rate/],
  [{ rate: 16005 }, WERT, /multiple of 10/],
  [{ rate: 16000.5 }, WERT, /rate must be an integer/],
  [{ rate: '16000' }, TYP, /rate/],
  [{ ignorePids: [0] }, WERT, /ignorePids\[0\]/],
  [{ ignorePids: [12, -5] }, WERT, /ignorePids\[1\]/],
  [{ ignorePids: [2147483648] }, WERT, /ignorePids/],
  [{ ignorePids: 12 }, TYP, /ignorePids/],
  [{ ignoreBundlePrefixes: [''] }, WERT, /ignoreBundlePrefixes\[0\]/],
  [{ ignoreBundlePrefixes: ['com.a\0b'] }, WERT, /NUL/],
  [{ ignoreBundlePrefixes: [42] }, TYP, /ignoreBundlePrefixes/],
  [{ rates: 16000 }, NAME, /unknown option "rates"/],
  [{ intervalMs: 100 }, NAME, /unknown option/],
  [{ maxBufferedFrames: 0 }, WERT, /maxBufferedFrames/],
  [{ signal: 'stop' }, TYP, /signal/],
  [{ env: { ZAVREN_AUDIO_SIMULATION: 5 } }, TYP, /env\.ZAVREN_AUDIO_SIMULATION/],
  [{ env: { 'A=B': 'x' } }, NAME, /env/],
  [{ env: [] }, TYP, /env/],
  [{ binary: '' }, NAME, /binary/],
  [{ binary: 7 }, TYP, /binary/],
];

function wieNode([art, code], text) {
  return (f) => f instanceof art && f.code === code && text.test(f.message);
}

test('capture rejects bad options before it starts anything', async () => {
  for (const [optionen, fehler, text] of falscheCapture) {
    await assert.rejects(capture({ ...nirgends, ...optionen }), wieNode(fehler, text), JSON.stringify(optionen));
  }
});

test('watch, permission, processes and version reject bad options before they start anything', async () => {
  const falscheWatch = [
    [{ intervalMs: 99 }, WERT],
    [{ intervalMs: 60001 }, WERT],
    [{ intervalMs: 1e3 + 0.5 }, WERT],
    [{ intervalMs: '1000' }, TYP],
    [{ ignorePids: [0] }, WERT],
    [{ ignoreBundlePrefixes: [''] }, WERT],
    [{ rate: 16000 }, NAME],
  ];
  for (const [optionen, fehler] of falscheWatch) {
    assert.throws(() => watch({ ...nirgends, ...optionen }), wieNode(fehler, /watch: /), JSON.stringify(optionen));
  }
  await assert.rejects(permission({ ...nirgends, request: 'ja' }), wieNode(TYP, /request/));
  await assert.rejects(processes({ ...nirgends, verbose: true }), wieNode(NAME, /verbose/));
  await assert.rejects(version(null), wieNode(TYP, /options/));
});

test('env takes the shape of process.env: undefined leaves a variable out of the child', async () => {
  // The scenario comes from the host's own environment unless env leaves it out.
  const szenario = auf('examples/einfach.json').env.ZAVREN_AUDIO_SIMULATION;
  const vorher = process.env.ZAVREN_AUDIO_SIMULATION;
  process.env.ZAVREN_AUDIO_SIMULATION = szenario;
  try {
    const ohneServer = { PULSE_SERVER: 'unix:/nicht/vorhanden/native' };
    const mitSzenario = await processes({ binary: werkzeug, env: { ...process.env, ...ohneServer } });
    assert.equal(mitSzenario.prozesse.length, 4);
    const ohne = processes({ binary: werkzeug, env: { ...ohneServer, ZAVREN_AUDIO_SIMULATION: undefined } });
    await assert.rejects(ohne, { code: 'core_audio' });
  } finally {
    if (vorher === undefined) delete process.env.ZAVREN_AUDIO_SIMULATION;
    else process.env.ZAVREN_AUDIO_SIMULATION = vorher;
  }
});

test('a binary that cannot be started is a ZavrenAudioError naming it, with its own code', async () => {
  // A file that is there but not executable.
  const keinProgramm = fileURLToPath(new URL('szenarien/ton.json', import.meta.url));
  const faelle = [
    [nirgends.binary, 'ERR_BINARY_NOT_FOUND', 'ENOENT'],
    [keinProgramm, 'ERR_START_FAILED', 'EACCES'],
  ];
  for (const [binary, code, systemCode] of faelle) {
    const beobachtung = watch({ binary });
    assert.equal(beobachtung.pid, undefined);
    const aufrufe = [() => version({ binary }), () => capture({ binary }), () => beobachtung.stop()];
    for (const aufruf of aufrufe) {
      await assert.rejects(aufruf(), (f) => {
        assert.ok(f instanceof ZavrenAudioError);
        assert.equal(f.code, code);
        assert.equal(f.cause?.code, systemCode);
        assert.ok(f.message.includes(binary), f.message);
        return true;
      });
    }
  }
});

test('the bounds of the tool are accepted', async () => {
  for (const rate of [8000, 48000]) {
    const aufnahme = await capture(auf('ton.json', { rate, ignorePids: [1, 2147483647], ignoreBundlePrefixes: ['com.x'] }));
    const { value: rahmen } = await aufnahme.frames().next();
    assert.equal(rahmen.length, rate / 10);
    await aufnahme.stop();
  }
  for (const intervalMs of [100, 60000]) {
    const beobachtung = watch(auf('examples/mikrofon.json', { intervalMs, ignorePids: [2147483647] }));
    for await (const nutzer of beobachtung) {
      assert.ok(Array.isArray(nutzer));
      break;
    }
  }
});
