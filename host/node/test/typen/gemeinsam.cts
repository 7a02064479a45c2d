// The module from a CommonJS host written in TypeScript (module node16): the
// imports become require() calls, which Node answers with the ES module from
// 20.19 and 22.12 on. The tests type-check it beside beispiel.ts, then run it;
// it prints one JSON line with what it saw.

import { capture, version, ZavrenAudioError, type CaptureOptions, type Loss } from 'zavren-audio';

async function programm(): Promise<string> {
  // The host's own environment, as Node types it, handed on as it is.
  const versionText: string = await version({ env: process.env });

  const optionen: CaptureOptions = { rate: 8000, env: { ...process.env, ZAVREN_AUDIO_DIAGNOSE: undefined } };
  const aufnahme = await capture(optionen);
  const verluste: AsyncIterableIterator<Loss> = aufnahme.losses();
  const { value: rahmen } = await aufnahme.frames().next();
  const { bytes } = await aufnahme.stop();
  const ohneVerlust = (await verluste.next()).done === true && aufnahme.lostMs === 0;

  let abbruch = '';
  try {
    await version({ signal: AbortSignal.abort(new Error('abgesagt')) });
  } catch (fehler) {
    if (!(fehler instanceof ZavrenAudioError)) throw fehler;
    abbruch = `${fehler.name} ${fehler.code}`;
  }
  return JSON.stringify({ versionText, rahmen: rahmen?.length, ganz: bytes % 1600 === 0, ohneVerlust, abbruch });
}

programm().then(
  (ergebnis) => console.log(ergebnis),
  (fehler: unknown) => {
    console.error(fehler);
    process.exitCode = 1;
  },
);
