// The AbortSignal of every call: it stops what runs, ends what waits, fails
// as Node's own APIs fail, and keeps no listener once a run is over, however
// many runs share it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { getEventListeners, once } from 'node:events';
import { spawn } from 'node:child_process';
import { capture, watch, permission, processes, version, ZavrenAudioError } from '../index.js';
import { auf, werkzeug } from './hilfen.js';

const nirgends = { binary: '/nicht/vorhanden/zavren-audio' };

// One run of each call, to its end, in the ways a run can end: in order, by
// a failure of the tool, and without a tool to start.
const laeufe = [
  ['capture stopped', async (signal) => (await capture(auf('ton.json', { signal }))).stop()],
  ['capture refused at start', (signal) => capture(auf('fehlt.json', { signal })).catch(() => {})],
  [
    'watch left after its first set',
    async (signal) => {
      for await (const nutzer of watch(auf('examples/mikrofon.json', { intervalMs: 100, signal }))) break;
    },
  ],
  ['watch that cannot start', (signal) => watch({ ...nirgends, signal }).stop().catch(() => {})],
  ['permission', (signal) => permission(auf('examples/einfach.json', { signal }))],
  ['processes', (signal) => processes(auf('examples/einfach.json', { signal }))],
  ['version', (signal) => version({ binary: werkzeug, signal })],
  ['version without a tool', (signal) => version({ ...nirgends, signal }).catch(() => {})],
];

test('a signal shared by 20 runs of every call holds no listener afterwards and warns nothing', async () => {
  const warnungen = [];
  const beiWarnung = (w) => warnungen.push(w);
  process.on('warning', beiWarnung);
  try {
    const { signal } = new AbortController();
    for (const [name, lauf] of laeufe) {
      for (let i = 0; i < 20; i++) await lauf(signal);
      assert.equal(getEventListeners(signal, 'abort').length, 0, name);
    }
    // Warnings are emitted on the next tick.
    await new Promise(setImmediate);
    assert.deepEqual(warnungen.map((w) => w.name), []);
  } finally {
    process.off('warning', beiWarnung);
  }
});

// Warnings the process emits while fn runs (they come on the next tick).
async function warnungenWaehrend(fn) {
  const warnungen = [];
  const beiWarnung = (w) => warnungen.push(w.name);
  process.on('warning', beiWarnung);
  try {
    await fn();
    await new Promise(setImmediate);
  } finally {
    process.off('warning', beiWarnung);
  }
  return warnungen;
}

test('more than ten calls waiting on one signal: no warning, and the abort reaches each of them', async () => {
  const abbruch = new AbortController();
  const { signal } = abbruch;
  const grund = new Error('Meeting abgesagt');
  const warnungen = await warnungenWaehrend(async () => {
    // Twenty requests that the user never answers, beside runs that end
    // before the abort and so must leave the others' listener in place.
    const wartende = Array.from({ length: 20 }, () => permission(auf('anfrage_nie.json', { request: true, signal })));
    const beendete = Array.from({ length: 5 }, () => version({ binary: werkzeug, signal }));
    assert.deepEqual(await Promise.all(beendete), Array(5).fill('0.1.0'));
    const aufnahme = await capture(auf('ton.json', { signal }));
    abbruch.abort(grund);
    for (const ergebnis of await Promise.allSettled(wartende)) {
      assert.equal(ergebnis.status, 'rejected');
      istAbbruch(grund)(ergebnis.reason);
    }
    assert.equal((await aufnahme.stop()).art, 'beendet');
  });
  assert.deepEqual(warnungen, []);
  assert.equal(getEventListeners(signal, 'abort').length, 0);
});

function istAbbruch(grund) {
  return (f) => {
    // As Node's own APIs reject (fs, fetch, timers), and still this module's error.
    assert.equal(f.name, 'AbortError');
    assert.equal(f.code, 'ABORT_ERR');
    assert.equal(f.cause, grund);
    assert.ok(f instanceof ZavrenAudioError);
    return true;
  };
}

test('a call still waiting rejects with ABORT_ERR and the reason as cause', async () => {
  const grund = new Error('Meeting abgesagt');
  const faelle = [
    ['capture before it is ready', (signal) => capture(auf('ton.json', { signal }))],
    // The request of this scenario is never answered: only the abort ends it.
    ['permission waiting for the answer', (signal) => permission(auf('anfrage_nie.json', { request: true, signal }))],
    ['processes', (signal) => processes(auf('examples/einfach.json', { signal }))],
    ['version', (signal) => version({ binary: werkzeug, signal })],
  ];
  for (const [name, aufruf] of faelle) {
    const abbruch = new AbortController();
    const lauf = aufruf(abbruch.signal);
    abbruch.abort(grund);
    await assert.rejects(lauf, istAbbruch(grund), name);
  }

  // A signal that has already fired starts nothing (the binary does not
  // exist: a start would fail differently), and every call says so alike;
  // watch, which returns its handle at once, throws.
  const schonAbgebrochen = AbortSignal.abort(grund);
  for (const aufruf of [capture, permission, processes, version]) {
    await assert.rejects(aufruf({ ...nirgends, signal: schonAbgebrochen }), istAbbruch(grund), aufruf.name);
  }
  assert.throws(() => watch({ ...nirgends, signal: schonAbgebrochen }), istAbbruch(grund), 'watch');
  assert.equal(getEventListeners(schonAbgebrochen, 'abort').length, 0);
});

test('aborting a running capture or watch ends it in order', async () => {
  const abbruch = new AbortController();
  const aufnahme = await capture(auf('ton.json', { signal: abbruch.signal }));
  const beobachtung = watch(auf('examples/mikrofon.json', { intervalMs: 100, signal: abbruch.signal }));
  const saetze = beobachtung[Symbol.asyncIterator]();
  assert.ok(Array.isArray((await saetze.next()).value));
  const erster = await aufnahme.frames().next();
  assert.equal(erster.done, false);

  abbruch.abort();
  let rahmen = 1;
  for await (const r of aufnahme) rahmen += r.length / 1600;
  const beendet = await aufnahme.stop();
  assert.equal(beendet.bytes, rahmen * 3200);
  for (;;) if ((await saetze.next()).done) break;
  assert.equal(await beobachtung.stop(), undefined);
  for (const pid of [aufnahme.pid, beobachtung.pid]) assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' });
});

test('stopping or aborting a run whose tool could not start signals nobody', async () => {
  // Run in a process group of its own: a signal sent to "the child without
  // a pid" reaches the whole group, and would end that process.
  const modul = new URL('../index.js', import.meta.url).href;
  const skript = `
    import { watch, capture } from ${JSON.stringify(modul)};
    const binary = ${JSON.stringify(nirgends.binary)};
    await watch({ binary }).stop().catch(() => {});
    const abbruch = new AbortController();
    const start = capture({ binary, signal: abbruch.signal });
    abbruch.abort();
    await start.catch(() => {});
  `;
  const kind = spawn(process.execPath, ['--input-type=module', '-e', skript], { detached: true, stdio: 'inherit' });
  const [code, signal] = await once(kind, 'exit');
  assert.deepEqual({ code, signal }, { code: 0, signal: null });
});
