// capture against the real tool on scenario files: frames, events, rebuilds,
// a consumer that falls behind, and a tool that cannot start.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as warten } from 'node:timers/promises';
import { capture, ZavrenAudioError } from '../index.js';
import { auf, ereignisAbwarten, mitAbbau } from './hilfen.js';

// ton.json plays one steady 437 Hz sine. Its phase advances by 43.7 periods
// per 100 ms frame, so a lost, doubled or swapped frame, or one cut a sample
// off, shows as a wrong phase step between neighbouring frames.
const FREQUENZ = 437;

function phase(rahmen, rate) {
  const w = (2 * Math.PI * FREQUENZ) / rate;
  let re = 0;
  let im = 0;
  for (let n = 0; n < rahmen.length; n++) {
    re += rahmen[n] * Math.cos(w * n);
    im += rahmen[n] * Math.sin(w * n);
  }
  return Math.atan2(im, re);
}

// The frames between the converter's start and its drain at the end must
// follow each other with the phase step of 100 ms.
function lueckenlosPruefen(rahmen, rate) {
  const schritt = 2 * Math.PI * FREQUENZ * 0.1;
  for (let k = 2; k + 3 < rahmen.length; k++) {
    let abweichung = phase(rahmen[k], rate) - phase(rahmen[k + 1], rate) - schritt;
    abweichung -= 2 * Math.PI * Math.round(abweichung / (2 * Math.PI));
    assert.ok(Math.abs(abweichung) < 0.05, `phase step from frame ${k} to ${k + 1} off by ${abweichung.toFixed(3)} rad`);
  }
}

async function alleRahmen(aufnahme) {
  const rahmen = [];
  for await (const r of aufnahme) rahmen.push(r);
  return rahmen;
}

test('frames are whole and in order, and their bytes are those of beendet', async (t) => {
  const aufnahme = await mitAbbau(t, capture(auf('ton.json')));
  assert.equal(aufnahme.frameSamples, 1600);
  const gesammelt = alleRahmen(aufnahme);
  while (aufnahme.receivedBytes < 12 * 3200) await warten(20);

  const beendet = await aufnahme.stop();
  const rahmen = await gesammelt;

  assert.deepEqual(Object.keys(beendet), ['art', 'bytes', 'rest_geraete', 'rest_taps']);
  assert.equal(beendet.rest_geraete, 0);
  assert.equal(beendet.rest_taps, 0);
  assert.equal(beendet.bytes, rahmen.length * 3200);
  assert.equal(aufnahme.receivedBytes, beendet.bytes);
  for (const r of rahmen) assert.equal(r.length, 1600);
  lueckenlosPruefen(rahmen, 16000);
  assert.deepEqual(await aufnahme.stop(), beendet, 'a second stop gets the same figures');
  assert.throws(() => process.kill(aufnahme.pid, 0), { code: 'ESRCH' }, 'the tool is gone once stop() resolved');
});

test('events are typed; rebuild and a device change announce their new sessions', async (t) => {
  const aufnahme = await mitAbbau(t, capture(auf('wechsel.json', { rate: 8000 })));
  const ereignisse = aufnahme.events();
  const bereit = await ereignisAbwarten(ereignisse, 'bereit');
  assert.deepEqual(Object.keys(bereit), ['art', 'quelle_rate', 'kanaele', 'berechtigung', 'erstes_sample_ms']);
  assert.equal(bereit.quelle_rate, 48000);
  assert.equal(bereit.kanaele, 2);
  assert.equal(bereit.berechtigung, 'erlaubt');
  assert.equal(typeof bereit.erstes_sample_ms, 'number');

  const gewechselt = await ereignisAbwarten(ereignisse, 'geraet_gewechselt');
  assert.equal(gewechselt.quelle_rate, 44100);

  assert.equal(aufnahme.rebuild(), true);
  const neu = await ereignisAbwarten(ereignisse, 'neu_aufgebaut');
  assert.equal(neu.grund, 'signal');

  const beendet = await aufnahme.stop();
  assert.equal(beendet.bytes, aufnahme.receivedBytes);
  assert.equal(beendet.bytes % 1600, 0);
  assert.equal(aufnahme.rebuild(), false, 'no signal to a capture that has ended');
  const rest = [];
  for await (const e of ereignisse) rest.push(e);
  assert.deepEqual(rest, [beendet], 'the reader sees every event to the end, then ends');
});

test('a consumer that stops pulling pauses the reading, and nothing is lost', async (t) => {
  const aufnahme = await mitAbbau(t, capture(auf('ton.json', { rate: 48000, maxBufferedFrames: 2 })));
  const rahmen = aufnahme.frames();
  const erste = [(await rahmen.next()).value];

  // 1.5 s without pulling: the tool writes 96000 bytes a second, but reading
  // stops once the two frames are queued (plus at most what one read takes).
  await warten(1500);
  assert.ok(aufnahme.receivedBytes < 96000, `read ${aufnahme.receivedBytes} bytes while nobody pulled`);

  const beendet = aufnahme.stop();
  for (;;) {
    const { value, done } = await rahmen.next();
    if (done) break;
    erste.push(value);
  }
  assert.equal((await beendet).bytes, erste.length * 9600);
  lueckenlosPruefen(erste, 48000);
});

test('a tool that fails at start rejects with its fehler event and exit code 2', async () => {
  await assert.rejects(capture(auf('fehlt.json')), (f) => {
    assert.ok(f instanceof ZavrenAudioError);
    assert.equal(f.exitCode, 2);
    assert.equal(f.event.art, 'fehler');
    assert.equal(f.event.code, 'simulation');
    assert.match(f.event.detail, /fehlt\.json: Datei nicht gefunden/);
    assert.match(f.message, /exit code 2: simulation: /);
    return true;
  });
});

test('a failed rebuild ends the frames with the error after the frames that came', async (t) => {
  const aufnahme = await mitAbbau(t, capture(auf('neuaufbau_scheitert.json')));
  const ereignisse = aufnahme.events();
  const iterator = aufnahme.frames();
  // The first frame comes well after the tool has turned SIGUSR1 into a
  // rebuild; "bereit" is written by another thread of the tool at about the
  // same moment as that happens.
  await iterator.next();
  let rahmen = 1;
  aufnahme.rebuild();
  await assert.rejects(
    (async () => {
      for await (const r of iterator) rahmen += r.length / 1600;
    })(),
    (f) => f instanceof ZavrenAudioError && f.exitCode === 2 && f.event.detail.startsWith('Neuaufbau (signal): '),
  );
  const fehler = await aufnahme.stop().catch((f) => f);
  assert.equal(fehler.ended.bytes, rahmen * 3200);
  assert.equal((await ereignisAbwarten(ereignisse, 'fehler')).code, 'core_audio');
});
