// The types as TypeScript hosts meet them, under the strictest options and
// module node16 (tsconfig.json in typen/): typen/beispiel.ts, an ES module,
// uses every export; typen/gemeinsam.cts is a CommonJS host, whose imports
// become require() calls. Both must type-check against the package's types
// and, compiled, run against the real tool with the results the types promise.
// TypeScript lowers the "await using" blocks, so they run on Node.js 20 too.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, mkdir, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { werkzeug } from './hilfen.js';

const ausfuehren = promisify(execFile);
const paket = fileURLToPath(new URL('..', import.meta.url));
const tsc = path.join(paket, 'node_modules/.bin/tsc');
const wurzel = path.resolve(paket, '../..');

test('an ES module and a CommonJS host check under --strict --exactOptionalPropertyTypes and run as typed', async (t) => {
  assert.ok(existsSync(tsc), `no TypeScript in ${paket}node_modules: run npm ci there (scripts/setup does)`);
  const ort = await mkdtemp(path.join(tmpdir(), 'zavren-typen-'));
  t.after(() => rm(ort, { recursive: true, force: true }));

  // The example imports the package by its name, as a host would.
  await mkdir(path.join(ort, 'node_modules'));
  await symlink(paket, path.join(ort, 'node_modules/zavren-audio'), 'dir');
  const aus = path.join(ort, 'aus');
  const pruefung = await ausfuehren(tsc, ['-p', path.join(paket, 'test/typen'), '--strict', '--exactOptionalPropertyTypes', '--outDir', aus]).catch(
    (f) => f,
  );
  assert.equal(pruefung.code ?? 0, 0, `tsc:\n${pruefung.stdout}${pruefung.stderr}`);
  // beispiel.js is an ES module as in the package it was written in.
  await writeFile(path.join(aus, 'package.json'), '{"type": "module"}\n');

  const umgebung = { ...process.env, ZAVREN_AUDIO_BINARY: werkzeug, ZAVREN_AUDIO_SIMULATION: path.join(wurzel, 'examples/einfach.json') };
  const laufen = async (datei) => JSON.parse((await ausfuehren(process.execPath, [path.join(aus, 'test/typen', datei)], { cwd: ort, env: umgebung })).stdout);

  assert.deepEqual(await laufen('gemeinsam.cjs'), {
    versionText: '0.1.0',
    rahmen: 800,
    ganz: true,
    ohneVerlust: true,
    abbruch: 'AbortError ABORT_ERR',
  });

  const ergebnis = await laufen('beispiel.js');
  assert.deepEqual(ergebnis, {
    versionText: '0.1.0',
    zustimmung: 'offen',
    eingaben: 1,
    mikrofon: ['Konferenz'],
    erstesEreignis: 'bereit 48000',
    rahmen: 3,
    nachDemEnde: false,
    fehlerCode: 'ERR_BINARY_NOT_FOUND',
    pids: ergebnis.pids,
  });
  // "await using" left no tool running.
  for (const pid of ergebnis.pids) assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' });
});
