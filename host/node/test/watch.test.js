// watch against the real tool: the sets of microphone users as they change,
// ignored pids, and the two ways it fails.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { watch, ZavrenAudioError } from '../index.js';
import { auf, mitAbbau } from './hilfen.js';

const diktat = { pid: 640, bundle: 'com.beispiel.diktat', name: 'Diktat', app_bundle: 'com.beispiel.diktat' };
const konferenz = { pid: 800, bundle: 'com.beispiel.konferenz', name: 'Konferenz', app_bundle: 'com.beispiel.konferenz' };

test('yields the set at start and each change, and ends in order on stop', async (t) => {
  const beobachtung = await mitAbbau(t, watch(auf('examples/mikrofon.json', { intervalMs: 100 })));
  const saetze = beobachtung[Symbol.asyncIterator]();
  assert.deepEqual((await saetze.next()).value, [diktat]);
  assert.deepEqual((await saetze.next()).value, [diktat, konferenz]);
  assert.equal(await beobachtung.stop(), undefined);
  assert.deepEqual(await saetze.next(), { value: undefined, done: true });
});

test('ignorePids reach the tool, and leaving the loop ends it', async () => {
  const beobachtung = watch(auf('examples/mikrofon.json', { intervalMs: 100, ignorePids: [640] }));
  for await (const nutzer of beobachtung) {
    assert.deepEqual(nutzer, []);
    break;
  }
  assert.equal(await beobachtung.stop(), undefined, 'the loop already stopped it in order');
});

test('a watch that cannot start, or whose polls keep failing, throws its fehler and exit code 2', async () => {
  const faelle = [
    ['fehlt.json', /Datei nicht gefunden/, 0],
    ['tests/watch/szenarien/fuenf_fehler.json', /\(5× in Folge\)$/, 1],
  ];
  for (const [szenario, detail, saetzeVorher] of faelle) {
    const saetze = [];
    await assert.rejects(
      (async () => {
        for await (const nutzer of watch(auf(szenario, { intervalMs: 100 }))) saetze.push(nutzer);
      })(),
      (f) => f instanceof ZavrenAudioError && f.exitCode === 2 && f.event.art === 'fehler' && detail.test(f.event.detail),
      szenario,
    );
    assert.equal(saetze.length, saetzeVorher, szenario);
  }
});
