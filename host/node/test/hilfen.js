// Where the tests find the tool and their scenarios. The tool is the one in
// ZAVREN_AUDIO_BINARY, else the standard build of this repository.

import { fileURLToPath } from 'node:url';
import path from 'node:path';

const hier = path.dirname(fileURLToPath(import.meta.url));
const wurzel = path.resolve(hier, '../../..');

export const werkzeug = process.env.ZAVREN_AUDIO_BINARY || path.join(wurzel, 'build/standard/zavren-audio');
export const attrappe = path.join(hier, 'werkzeuge/attrappe.cjs');

// Options that run the tool on a scenario: a name of this folder's
// szenarien/, or a path relative to the repository. The diagnosis events stay
// off whatever the caller's environment says.
export function auf(szenario, weitere = {}) {
  const datei = szenario.includes('/') ? path.join(wurzel, szenario) : path.join(hier, 'szenarien', szenario);
  return { binary: werkzeug, env: { ZAVREN_AUDIO_SIMULATION: datei, ZAVREN_AUDIO_DIAGNOSE: '' }, ...weitere };
}

// Waits for the next event of the given kind from an event iterator, leaving
// the iterator open for the next wait.
export async function ereignisAbwarten(ereignisse, art) {
  for (;;) {
    const { value, done } = await ereignisse.next();
    if (done) throw new Error(`no "${art}" event before the tool ended`);
    if (value.art === art) return value;
  }
}

// Starts a capture or watch that is stopped when the test ends, also when it
// failed half-way, so a failed test never leaves the tool running.
export async function mitAbbau(t, start) {
  const laeufer = await start;
  t.after(() => laeufer.stop().catch(() => {}));
  return laeufer;
}
