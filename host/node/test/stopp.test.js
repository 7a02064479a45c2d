// How stop() ends a capture whose end does not go by the book, with a stand-in
// for the tool (werkzeuge/attrappe.cjs) that plays the slow or stuck end on
// demand.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { capture, ZavrenAudioError } from '../index.js';
import { attrappe } from './hilfen.js';

function mitAttrappe(art) {
  return capture({ binary: attrappe, rate: 8000, env: { ZAVREN_ATTRAPPE: art } });
}

// The cases wait on their own processes only, so they wait side by side.
describe('stop', { concurrency: true }, () => {
  test('a tool that ignores SIGTERM is killed, not before 6 s', async () => {
    const aufnahme = await mitAttrappe('haengt');
    const beginn = performance.now();
    await assert.rejects(aufnahme.stop(), (f) => {
      assert.ok(f instanceof ZavrenAudioError);
      assert.equal(f.code, 'ERR_UNEXPECTED_EXIT');
      assert.equal(f.killed, true);
      assert.equal(f.signal, 'SIGKILL');
      assert.equal(f.exitCode, null);
      assert.match(f.message, /did not end within 6 s of SIGTERM and was killed/);
      return true;
    });
    // The tool's own clean-up limit is 5 s; the host must not cut it short.
    assert.ok(performance.now() - beginn >= 5900);
    assert.throws(() => process.kill(aufnahme.pid, 0), { code: 'ESRCH' });
  });

  test('a slow but orderly end is waited for', async () => {
    const aufnahme = await mitAttrappe('langsam');
    const rahmen = [];
    const gesammelt = (async () => {
      for await (const r of aufnahme) rahmen.push(r);
    })();
    const beendet = await aufnahme.stop();
    await gesammelt;
    assert.equal(beendet.art, 'beendet');
    assert.equal(beendet.bytes, rahmen.length * 1600);
    assert.equal(aufnahme.receivedBytes, beendet.bytes);
  });

  test('the tool giving up its clean-up (exit code 1) rejects with its warning', async () => {
    const aufnahme = await mitAttrappe('abbau_haengt');
    await assert.rejects(aufnahme.stop(), (f) => {
      assert.ok(f instanceof ZavrenAudioError);
      assert.equal(f.exitCode, 1);
      assert.equal(f.code, 'abbau_haengt');
      assert.equal(f.event.code, 'abbau_haengt');
      assert.equal(f.killed, false);
      assert.match(f.message, /exit code 1: abbau_haengt: Abbau dauerte über 5 s/);
      return true;
    });
  });
});
