// Audio the tool had to drop because the host read too slowly: the warning as
// the tool prints it, and beside it the figure, checked against the silence
// that stands in for the lost audio in the stream.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { setTimeout as warten } from 'node:timers/promises';
import { capture } from '../index.js';
import { auf, mitAbbau } from './hilfen.js';

const RATE = 48000;
// The device of schnell.json runs at 192000 Hz: its ring of 2^19 samples is
// full 2.7 s after the tool can no longer write.
const QUELLE = 192000;
const RING_S = 2 ** 19 / QUELLE;

// The runs of at least 10 ms of exact zeros in the stream; the 440 Hz tone of
// the scenario never stays at zero that long.
function stillen(samples) {
  const laeufe = [];
  for (let i = 0; i < samples.length; ) {
    let j = i;
    while (j < samples.length && samples[j] === 0) j++;
    if (j - i >= RATE / 100) laeufe.push({ von: i, laenge: j - i });
    i = j + 1;
  }
  return laeufe;
}

test('a host that stalls gets each loss as the tool printed it and as a figure, where the silence is', async (t) => {
  // One frame kept here, so the stall reaches the pipe at once.
  const aufnahme = await mitAbbau(t, capture(auf('schnell.json', { rate: RATE, maxBufferedFrames: 1 })));
  const warnungen = [];
  const ereignisse = (async () => {
    for await (const e of aufnahme.events()) if (e.art === 'warnung') warnungen.push(e);
  })();
  const verluste = [];
  const gemeldet = (async () => {
    for await (const v of aufnahme.losses()) verluste.push(v);
  })();
  const rahmen = aufnahme.frames();
  const samples = [];
  const nehmen = async () => samples.push(...(await rahmen.next()).value);
  for (let i = 0; i < 10; i++) await nehmen();

  // The stall itself is what is tested, so its length is a fixed time: the
  // pipe to the tool (a socket pair, which takes up to the system's default
  // send buffer) fills, then the ring, and then 1.5 s are lost.
  const sendepuffer = Number(readFileSync('/proc/sys/net/core/wmem_default', 'utf8'));
  await warten((sendepuffer / (RATE * 2) + RING_S + 1.5) * 1000);
  for (const frist = Date.now() + 30000; verluste.length === 0; ) {
    assert.ok(Date.now() < frist, 'no loss reported');
    await nehmen();
  }
  // The tool still held the ring (2.7 s) and the pipe held some more before
  // the silence: the stream well past it.
  const ziel = verluste[0].receivedBytes / 2 + verluste[0].samples / (QUELLE / RATE) + RATE * (sendepuffer / (RATE * 2) + RING_S + 1);
  while (samples.length < ziel) await nehmen();
  await aufnahme.stop();
  await Promise.all([ereignisse, gemeldet]);

  // The tool's warning, exactly as printed, is the event beside the figure.
  const ueberlauf = warnungen.filter((w) => w.code === 'ueberlauf');
  assert.deepEqual(verluste.map((v) => v.event), ueberlauf);
  for (const v of verluste) {
    assert.deepEqual(Object.keys(v.event), ['art', 'code', 'detail']);
    assert.equal(v.event.detail, `${v.samples} Samples verworfen (Leser zu langsam)`);
    assert.equal(v.sampleRate, QUELLE);
    assert.equal(v.durationMs, (v.samples * 1000) / QUELLE);
    assert.ok(Math.abs(v.reportedMs - Date.now()) < 60000);
  }
  const gesamt = verluste.reduce((summe, v) => summe + v.samples, 0);
  assert.ok(gesamt > QUELLE, `the ring did not overflow for a second: ${gesamt} samples dropped`);
  assert.equal(aufnahme.lostMs, verluste.reduce((summe, v) => summe + v.durationMs, 0));

  // One silence, as long as all that was dropped, at the output rate (the
  // converter's filter rings into either end for a few ms). Each loss has
  // its part of it, in order, and that part ends near where the host was in
  // the stream at the report: not before it by more than the pipe holds (the
  // host may read the stream ahead of the report), and not after it by more
  // than the tool and the pipe held, and the part itself.
  const [stille, ...weitere] = stillen(samples);
  assert.deepEqual(weitere, []);
  assert.ok(stille, 'no silence in the stream');
  const faktor = QUELLE / RATE;
  assert.ok(Math.abs(stille.laenge - gesamt / faktor) < RATE / 100, `silence of ${stille.laenge} samples for ${gesamt / faktor}`);
  let ende = stille.von;
  for (const v of verluste) {
    ende += v.samples / faktor;
    const bei = v.receivedBytes / 2;
    const hoechstens = bei + sendepuffer / 2 + RING_S * RATE + v.samples / faktor;
    const fruehestens = bei - sendepuffer / 2;
    assert.ok(ende >= fruehestens && ende <= hoechstens, `a loss's silence ends at sample ${ende}, reported at ${bei}`);
  }
});
