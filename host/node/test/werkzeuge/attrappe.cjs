#!/usr/bin/env node
// Stands in for zavren-audio where the real tool cannot show a behaviour on
// demand: a capture whose end takes long or never comes. It speaks just enough
// of the interface: "bereit" on standard error, whole frames of silence on
// standard output, and on SIGTERM what ZAVREN_ATTRAPPE says:
//   haengt        ignore SIGTERM (a clean-up that never returns)
//   abbau_haengt  the tool's own hard exit: the abbau_haengt warning, code 1
//   langsam       end in order, but only after 1 s
'use strict';

const rate = Number(process.argv[process.argv.indexOf('--rate') + 1]);
const rahmen = Buffer.alloc((rate / 10) * 2);
let bytes = 0;
let takt = null;

function ereignis(objekt) {
  process.stderr.write(JSON.stringify(objekt) + '\n');
}

// The handler is in place before "bereit" tells the host it may signal.
process.on('SIGTERM', () => {
  const art = process.env.ZAVREN_ATTRAPPE;
  if (art === 'haengt') return;
  clearInterval(takt);
  if (art === 'abbau_haengt') {
    ereignis({ art: 'warnung', code: 'abbau_haengt', detail: 'Abbau dauerte über 5 s, harter Abbruch' });
    process.exitCode = 1;
    return;
  }
  setTimeout(() => {
    ereignis({ art: 'beendet', bytes, rest_geraete: 0, rest_taps: 0 });
    process.exitCode = 0;
  }, 1000);
});

takt = setInterval(() => {
  process.stdout.write(rahmen);
  bytes += rahmen.length;
}, 100);
ereignis({ art: 'bereit', quelle_rate: 48000, kanaele: 2, berechtigung: 'erlaubt', erstes_sample_ms: null });
