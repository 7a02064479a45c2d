// Bad use fails before a process starts, with the option named; the limits
// are the tool's own, so values at its bounds still start it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { capture, watch, permission, processes, version, ZavrenAudioError } from '../index.js';
import { fileURLToPath } from 'node:url';
import { auf } from './hilfen.js';

// A binary that does not exist: had a process been started, the error would
// be a ZavrenAudioError about the start, not the option's TypeError or RangeError.
const nirgends = { binary: '/nicht/vorhanden/zavren-audio' };

const falscheCapture = [
  [{ rate: 7990 }, RangeError, /rate/],
  [{ rate: 48010 }, RangeError, /rate/],
  [{ rate: 16005 }, RangeError, /multiple of 10/],
  [{ rate: 16000.5 }, TypeError, /rate/],
  [{ rate: '16000' }, TypeError, /rate/],
  [{ ignorePids: [0] }, RangeError, /ignorePids\[0\]/],
  [{ ignorePids: [12, -5] }, RangeError, /ignorePids\[1\]/],
  [{ ignorePids: [2147483648] }, RangeError, /ignorePids/],
  [{ ignorePids: 12 }, TypeError, /ignorePids/],
  [{ ignoreBundlePrefixes: [''] }, RangeError, /ignoreBundlePrefixes\[0\]/],
  [{ ignoreBundlePrefixes: ['com.a\0b'] }, RangeError, /NUL/],
  [{ ignoreBundlePrefixes: [42] }, TypeError, /ignoreBundlePrefixes/],
  [{ rates: 16000 }, TypeError, /unknown option "rates"/],
  [{ intervalMs: 100 }, TypeError, /unknown option/],
  [{ maxBufferedFrames: 0 }, RangeError, /maxBufferedFrames/],
  [{ signal: 'stop' }, TypeError, /signal/],
  [{ env: { ZAVREN_AUDIO_SIMULATION: 5 } }, TypeError, /env/],
  [{ binary: '' }, TypeError, /binary/],
];

test('capture rejects bad options before it starts anything', async () => {
  for (const [optionen, art, text] of falscheCapture) {
    await assert.rejects(capture({ ...nirgends, ...optionen }), (f) => f instanceof art && text.test(f.message), JSON.stringify(optionen));
  }
});

test('watch, permission, processes and version reject bad options before they start anything', async () => {
  const falscheWatch = [
    [{ intervalMs: 99 }, RangeError],
    [{ intervalMs: 60001 }, RangeError],
    [{ intervalMs: 1e3 + 0.5 }, TypeError],
    [{ ignorePids: [0] }, RangeError],
    [{ ignoreBundlePrefixes: [''] }, RangeError],
    [{ rate: 16000 }, TypeError],
  ];
  for (const [optionen, art] of falscheWatch) {
    assert.throws(() => watch({ ...nirgends, ...optionen }), art, JSON.stringify(optionen));
  }
  await assert.rejects(permission({ ...nirgends, request: 'ja' }), TypeError);
  await assert.rejects(processes({ ...nirgends, verbose: true }), TypeError);
  await assert.rejects(version(null), TypeError);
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
