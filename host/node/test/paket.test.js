// The package as npm packs it: what its README names must be in it, the
// README imports the package by its name, and the README's example runs from
// the unpacked package against the real tool.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtemp, mkdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { setTimeout as warten } from 'node:timers/promises';
import { werkzeug } from './hilfen.js';

const ausfuehren = promisify(execFile);
const paketOrt = fileURLToPath(new URL('..', import.meta.url));
const wurzel = path.resolve(paketOrt, '../..');

// Packs the module once and unpacks it as node_modules/zavren-audio of a
// fresh directory, as an installation from the tarball would.
async function packen(t) {
  const ort = await mkdtemp(path.join(tmpdir(), 'zavren-paket-'));
  t.after(() => rm(ort, { recursive: true, force: true }));
  const { stdout } = await ausfuehren('npm', ['pack', '--json', '--pack-destination', ort], { cwd: paketOrt });
  const [{ name, filename, files }] = JSON.parse(stdout);
  const ziel = path.join(ort, 'node_modules', name);
  await mkdir(ziel, { recursive: true });
  await ausfuehren('tar', ['-xzf', path.join(ort, filename), '-C', ziel, '--strip-components=1']);
  return { ort, name, dateien: new Set(files.map((f) => f.path)), readme: await readFile(path.join(ziel, 'README.md'), 'utf8') };
}

// The code blocks of a Markdown text in JavaScript or TypeScript.
function codeBloecke(text) {
  return [...text.matchAll(/^```(?:js|ts|javascript|typescript)\n([\s\S]*?)^```$/gm)].map((m) => m[1]);
}

function ueberschriftAnker(text) {
  return new Set([...text.matchAll(/^#+ (.+)$/gm)].map((m) => m[1].toLowerCase().replace(/[^\w\- ]/g, '').replace(/ /g, '-')));
}

test('the packed README names only what the package holds, and imports the package by its name', async (t) => {
  const { name, dateien, readme } = await packen(t);
  for (const datei of ['package.json', 'README.md', 'index.js', 'index.d.ts', 'index.d.cts']) assert.ok(dateien.has(datei), `${datei} is packed`);
  assert.ok(![...dateien].some((d) => d.startsWith('test/') || d.startsWith('node_modules/')), [...dateien].join(', '));

  const anker = ueberschriftAnker(readme);
  for (const [, ziel] of readme.matchAll(/\]\(([^)\s]+)\)/g)) {
    if (/^[a-z]+:/.test(ziel)) continue;
    if (ziel.startsWith('#')) {
      assert.ok(anker.has(ziel.slice(1)), `link ${ziel}: no such heading`);
      continue;
    }
    assert.ok(dateien.has(path.posix.normalize(ziel.split('#')[0])), `link ${ziel}: not in the package`);
  }
  // Backticked file names are files of the package.
  for (const [, datei] of readme.matchAll(/`([\w./-]+\.(?:js|cjs|mjs|ts|json|md))`/g)) {
    assert.ok(dateien.has(datei), `\`${datei}\`: not in the package`);
  }

  const bloecke = codeBloecke(readme);
  assert.ok(bloecke.length > 0);
  for (const block of bloecke) {
    for (const [, quelle] of block.matchAll(/(?:from|import)\s*\(?\s*'([^']+)'/g)) {
      assert.ok(quelle === name || quelle.startsWith('node:'), `the README imports '${quelle}'`);
    }
  }
});

test("the README's example records from the unpacked package until Ctrl-C", async (t) => {
  const { ort, readme } = await packen(t);
  const beispiel = path.join(ort, 'beispiel.mjs');
  await writeFile(beispiel, codeBloecke(readme)[0]);
  const kind = spawn(process.execPath, [beispiel], {
    cwd: ort,
    env: { ...process.env, ZAVREN_AUDIO_BINARY: werkzeug, ZAVREN_AUDIO_SIMULATION: path.join(wurzel, 'examples/einfach.json') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  t.after(() => kind.kill('SIGKILL'));
  let ausgabe = '';
  let fehlerAusgabe = '';
  kind.stdout.on('data', (d) => (ausgabe += d));
  kind.stderr.on('data', (d) => (fehlerAusgabe += d));
  const ende = new Promise((erfuellen) => kind.once('exit', (code, signal) => erfuellen({ code, signal })));

  // Until the microphone user is shown and three frames are in the file.
  const datei = path.join(ort, 'gegenseite.pcm');
  const groesse = async () => (await stat(datei).catch(() => ({ size: 0 }))).size;
  for (const frist = Date.now() + 30000; !(ausgabe.includes('Mikrofon: Konferenz') && (await groesse()) >= 3 * 3200); ) {
    assert.ok(Date.now() < frist, `the example did not record:\n${ausgabe}${fehlerAusgabe}`);
    assert.equal(kind.exitCode, null, `the example ended early:\n${ausgabe}${fehlerAusgabe}`);
    await warten(50);
  }
  kind.kill('SIGINT');
  assert.deepEqual(await ende, { code: 0, signal: null }, `${ausgabe}${fehlerAusgabe}`);

  const bytes = Number(/^(\d+) bytes in gegenseite\.pcm$/m.exec(ausgabe)?.[1]);
  assert.equal(await groesse(), bytes, ausgabe);
  assert.equal(bytes % 3200, 0);
  const ereignisse = fehlerAusgabe.trim().split('\n').map((z) => JSON.parse(z).art);
  assert.equal(ereignisse[0], 'bereit');
  assert.equal(ereignisse.at(-1), 'beendet');
});
