// A host program as a TypeScript user of the module writes it, with every
// export and the strictest option settings (tsconfig.json next to it). The
// tests type-check it, then run it against a scenario: it prints one JSON
// line with what it saw.

import {
  capture,
  watch,
  permission,
  processes,
  version,
  Capture,
  MicrophoneWatch,
  ZavrenAudioError,
  type StartOptions,
  type CaptureOptions,
  type WatchOptions,
  type PermissionOptions,
  type PermissionState,
  type ProcessList,
  type AudioProcess,
  type MicrophoneUser,
  type CaptureEvent,
  type WatchEvent,
  type EndedEvent,
  type WarningEvent,
  type FailureEvent,
  type DiagnosticEvent,
  type ReadyEvent,
  type DeviceChangedEvent,
  type RebuiltEvent,
  type SessionFields,
  type WarningCode,
  type ToolErrorCode,
  type ZavrenAudioErrorCode,
  type Loss,
} from 'zavren-audio';

// pid is undefined when the tool could not be started, and typed so.
type Gleich<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
const pidTypen: [Gleich<Capture['pid'], number | undefined>, Gleich<MicrophoneWatch['pid'], number | undefined>] = [true, true];
void pidTypen;

// A capture event narrowed by its "art".
function sitzung(ereignis: CaptureEvent): string {
  switch (ereignis.art) {
    case 'bereit':
    case 'geraet_gewechselt':
    case 'neu_aufgebaut': {
      const felder: SessionFields = ereignis;
      const sitzungsEreignis: ReadyEvent | DeviceChangedEvent | RebuiltEvent = ereignis;
      return `${sitzungsEreignis.art} ${felder.quelle_rate}`;
    }
    case 'warnung':
    case 'fehler': {
      const meldung: WarningEvent | FailureEvent = ereignis;
      const code: WarningCode | ToolErrorCode = meldung.code;
      return `${code}: ${meldung.detail}`;
    }
    case 'beendet': {
      const ende: EndedEvent = ereignis;
      return `${ende.bytes}`;
    }
    case 'diagnose': {
      const diagnose: DiagnosticEvent = ereignis;
      return `${diagnose.luecke_ms ?? diagnose.vor_abbau_taps ?? ''}`;
    }
  }
}

// The program takes a signal that may be absent and hands it on as it is:
// the case that exactOptionalPropertyTypes rejects unless the options say
// "| undefined".
async function programm(signal?: AbortSignal, binary?: string): Promise<string> {
  const start: StartOptions = { signal, binary, env: process.env };

  const versionText: string = await version(start);
  const frage: PermissionOptions = { ...start, request: false };
  const zustimmung: PermissionState = await permission(frage);
  const liste: ProcessList = await processes(start);
  const eingaben: AudioProcess[] = liste.prozesse.filter((p) => p.eingabe);

  let mikrofon: string[] = [];
  let watchPid: number | undefined;
  {
    const optionen: WatchOptions = { intervalMs: 100, ignorePids: [1], ignoreBundlePrefixes: undefined, signal };
    await using beobachtung = watch(optionen);
    if (!(beobachtung instanceof MicrophoneWatch)) throw new Error('watch() gave no MicrophoneWatch');
    watchPid = beobachtung.pid;
    const warnungen: AsyncIterableIterator<WatchEvent> = beobachtung.events();
    void warnungen.return?.();
    for await (const nutzer of beobachtung) {
      mikrofon = nutzer.map((n: MicrophoneUser) => n.name);
      break;
    }
  }

  let rahmen = 0;
  let erstesEreignis = '';
  let capturePid: number | undefined;
  let nachDemEnde = true;
  {
    const optionen: CaptureOptions = { rate: 8000, maxBufferedFrames: 10, signal };
    await using aufnahme = await capture(optionen);
    if (!(aufnahme instanceof Capture)) throw new Error('capture() gave no Capture');
    capturePid = aufnahme.pid;
    const verluste: AsyncIterableIterator<Loss> = aufnahme.losses();
    void verluste.return?.();
    const verlorenMs: number = aufnahme.lostMs;
    void verlorenMs;
    const ereignisse = aufnahme.events();
    const { value } = await ereignisse.next();
    if (value) erstesEreignis = sitzung(value);
    for await (const frame of aufnahme) {
      if (frame.length !== aufnahme.frameSamples) throw new Error(`a frame of ${frame.length} samples`);
      if (++rahmen === 3) break;
    }
    // Leaving the loop stopped the capture: no rebuild any more.
    nachDemEnde = aufnahme.rebuild();
  }

  let fehlerCode: ZavrenAudioErrorCode | undefined;
  try {
    await version({ binary: '/nicht/vorhanden/zavren-audio' });
  } catch (fehler) {
    if (!(fehler instanceof ZavrenAudioError)) throw fehler;
    const { code, exitCode, event, ended, killed, cause } = fehler;
    const status: number | null = exitCode;
    const bytes: number | undefined = ended?.bytes;
    if (status !== null || event !== null || bytes !== undefined || killed || cause === undefined) throw fehler;
    fehlerCode = code;
  }

  const pids = [watchPid, capturePid];
  return JSON.stringify({ versionText, zustimmung, eingaben: eingaben.length, mikrofon, erstesEreignis, rahmen, nachDemEnde, fehlerCode, pids });
}

console.log(await programm(new AbortController().signal));
