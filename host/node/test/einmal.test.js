// The one-shot commands against the real tool: their lines parsed, their
// failures as errors.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { permission, processes, version, ZavrenAudioError } from '../index.js';
import { auf, werkzeug } from './hilfen.js';

test('version, processes and permission give the parsed answers', async () => {
  assert.equal(await version({ binary: werkzeug }), '0.1.0');

  const liste = await processes(auf('examples/einfach.json'));
  assert.deepEqual(liste.uebersprungen, []);
  assert.deepEqual(
    liste.prozesse.map((p) => p.pid),
    [88, 300, 700, 812],
  );
  assert.deepEqual(liste.prozesse[3], {
    pid: 812,
    bundle: 'com.beispiel.konferenz.helper',
    name: 'Konferenz',
    app_bundle: 'com.beispiel.konferenz',
    eingabe: true,
    ausgabe: true,
  });

  assert.equal(await permission(auf('examples/einfach.json')), 'offen');
  assert.equal(await permission({ binary: werkzeug, env: { ZAVREN_AUDIO_SIMULATION: '' } }), 'unbekannt');
});

test('permission with request waits for the answer', async () => {
  // einfach.json grants a request after 1.5 s.
  assert.equal(await permission(auf('examples/einfach.json', { request: true })), 'erlaubt');
});

test('a failing one-shot command rejects with its fehler event and exit code 2', async () => {
  const faelle = [
    [() => processes({ binary: werkzeug, env: { ZAVREN_AUDIO_SIMULATION: '' } }), 'core_audio'],
    [() => processes(auf('fehlt.json')), 'simulation'],
    [() => permission(auf('fehlt.json')), 'simulation'],
  ];
  for (const [aufruf, code] of faelle) {
    await assert.rejects(aufruf(), (f) => f instanceof ZavrenAudioError && f.exitCode === 2 && f.event.code === code);
  }
});
