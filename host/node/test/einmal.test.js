// The one-shot commands against the real tool: their lines parsed, their
// failures as errors.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { permission, processes, version, ZavrenAudioError } from '../index.js';
import { fehlerFuerEnde } from '../lib/zavren_audio_fehler.js';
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

test('a failing one-shot command rejects with the code of its fehler event and exit code 2', async () => {
  // No simulation and a sound server that is not there: no audio system.
  const ohneAudio = { binary: werkzeug, env: { ZAVREN_AUDIO_SIMULATION: '', PULSE_SERVER: 'unix:/nicht/vorhanden/native' } };
  const faelle = [
    [() => processes(ohneAudio), 'core_audio'],
    [() => processes(auf('fehlt.json')), 'simulation'],
    [() => permission(auf('fehlt.json')), 'simulation'],
  ];
  for (const [aufruf, code] of faelle) {
    await assert.rejects(aufruf(), (f) => {
      assert.ok(f instanceof ZavrenAudioError);
      assert.equal(f.code, code);
      assert.equal(f.exitCode, 2);
      assert.equal(f.event.art, 'fehler');
      assert.equal(f.event.code, code);
      return true;
    });
  }
});

test("no audio system ('stop'): on Linux the message says what to check", async () => {
  const ohneAudio = { binary: werkzeug, env: { ZAVREN_AUDIO_SIMULATION: '', PULSE_SERVER: 'unix:/nicht/vorhanden/native' } };
  const fehler = await processes(ohneAudio).catch((f) => f);
  assert.match(fehler.event.detail, /OSStatus 1937010544 \('stop'\)$/);
  assert.equal(/pactl info/.test(fehler.message), process.platform === 'linux', fehler.message);
  // The same end on another platform, and another status on Linux, get no such hint.
  const faelle = [
    ['linux', fehler.event, true],
    ['darwin', fehler.event, false],
    ['linux', { ...fehler.event, detail: "AudioHardwareCreateProcessTap: OSStatus -50" }, false],
  ];
  for (const [plattform, ereignis, hinweis] of faelle) {
    const meldung = fehlerFuerEnde('prozesse', { exitCode: 2, fehler: ereignis }, plattform).message;
    for (const wort of ['pactl info', 'PULSE_SERVER', 'XDG_RUNTIME_DIR']) assert.equal(meldung.includes(wort), hinweis, `${plattform}: ${meldung}`);
  }
});
