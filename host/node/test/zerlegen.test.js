// Reassembling the pipe's chunks: the pipe may cut the stream anywhere, also
// inside a sample or a multi-byte character; what comes out must be exactly
// the frames and lines that went in.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RahmenLeser } from '../lib/rahmen_leser.js';
import { ZeilenLeser } from '../lib/zeilen_leser.js';

// A stream of n samples whose values count up (with a sign change so both
// bytes of a sample matter), as s16le bytes.
function zaehlStrom(n) {
  const bytes = Buffer.alloc(n * 2);
  for (let i = 0; i < n; i++) bytes.writeInt16LE(((i * 37) % 65536) - 32768, i * 2);
  return bytes;
}

function zerschneiden(bytes, laengen) {
  const stuecke = [];
  for (let position = 0, i = 0; position < bytes.length; i++) {
    const laenge = laengen[i % laengen.length];
    stuecke.push(bytes.subarray(position, position + laenge));
    position += laenge;
  }
  return stuecke;
}

test('frames come out whole and in order however the pipe cuts the stream', () => {
  const rahmenSamples = 800; // 8000 Hz
  const strom = zaehlStrom(rahmenSamples * 7 + 5);
  const faelle = [
    { name: 'one chunk', laengen: [strom.length] },
    { name: 'byte by byte', laengen: [1] },
    { name: 'odd cuts inside samples', laengen: [3, 1599, 7, 1] },
    { name: 'exactly one frame each', laengen: [1600] },
    { name: 'frame and one byte', laengen: [1601] },
    { name: 'several frames at once', laengen: [4801, 3199] },
  ];
  for (const { name, laengen } of faelle) {
    const rahmen = [];
    const leser = new RahmenLeser(rahmenSamples, (r) => rahmen.push(r));
    for (const stueck of zerschneiden(strom, laengen)) leser.schreiben(stueck);

    assert.equal(rahmen.length, 7, name);
    assert.equal(leser.bytes, strom.length, name);
    assert.equal(leser.restBytes, 10, name);
    rahmen.forEach((r, k) => {
      assert.ok(r instanceof Int16Array, name);
      assert.equal(r.length, rahmenSamples, name);
      const erwartet = new Int16Array(strom.buffer.slice(strom.byteOffset + k * 1600, strom.byteOffset + (k + 1) * 1600));
      assert.deepEqual(r, erwartet, `${name}: frame ${k}`);
    });
  }
});

test('a frame owns its memory: later chunks do not change it', () => {
  const rahmen = [];
  const leser = new RahmenLeser(800, (r) => rahmen.push(r));
  const stueck = Buffer.alloc(1600, 0x11);
  leser.schreiben(stueck);
  stueck.fill(0x22);
  leser.schreiben(stueck);
  assert.equal(rahmen[0][0], 0x1111);
  assert.equal(rahmen[1][0], 0x2222);
});

test('lines come out whole, also when a chunk ends inside a multi-byte character', () => {
  const text = '{"art":"warnung","code":"core_audio","detail":"Prozess übersprungen: …"}\n{"art":"beendet"}\nRest';
  const bytes = Buffer.from(text);
  for (let schnitt = 1; schnitt < bytes.length; schnitt++) {
    const zeilen = [];
    const leser = new ZeilenLeser((z) => zeilen.push(z));
    leser.schreiben(bytes.subarray(0, schnitt));
    leser.schreiben(bytes.subarray(schnitt));
    leser.beenden();
    assert.deepEqual(zeilen, text.split('\n'), `cut at byte ${schnitt}`);
  }
});
