// Types of the zavren-audio host module. Event and line objects keep the
// tool's own keys and texts exactly as it prints them.

/** Options every function takes. */
export interface StartOptionen {
  /** Path of the tool. Default: $ZAVREN_AUDIO_BINARY, else "zavren-audio" on PATH. */
  binary?: string;
  /** Variables merged onto process.env for the child (e.g. ZAVREN_AUDIO_SIMULATION). */
  env?: Record<string, string>;
}

export interface AufnahmeOptionen extends StartOptionen {
  /** Output rate in Hz: 8000 to 48000, a multiple of 10. Default 16000. */
  rate?: number;
  /** Processes whose audio is left out: integers 1 to 2147483647. */
  ignorePids?: number[];
  /** Bundle-identifier prefixes whose audio is left out: non-empty, no NUL. */
  ignoreBundlePrefixes?: string[];
  /** Frames kept for a consumer that does not pull before reading pauses: 1 to 36000. Default 50 (5 s). */
  maxBufferedFrames?: number;
  /** Aborting stops the tool; before the capture is ready, capture() rejects with the reason. */
  signal?: AbortSignal;
}

export interface WatchOptionen extends StartOptionen {
  /** Poll interval in ms: 100 to 60000. Default 1000. */
  intervalMs?: number;
  ignorePids?: number[];
  ignoreBundlePrefixes?: string[];
  /** Aborting stops the tool; the iteration then ends. */
  signal?: AbortSignal;
}

export interface PermissionOptionen extends StartOptionen {
  /** Ask the user first (the tool waits up to 120 s for the answer). */
  request?: boolean;
}

export type Systemton = 'erlaubt' | 'verweigert' | 'offen' | 'unbekannt';

export interface SitzungFelder {
  /** The capture device's sample rate in Hz. */
  quelle_rate: number;
  kanaele: number;
  berechtigung: Systemton;
  /** Wall-clock time of the session's first sample, ms since 1970, or null. */
  erstes_sample_ms: number | null;
}

export interface Bereit extends SitzungFelder { art: 'bereit' }
export interface GeraetGewechselt extends SitzungFelder { art: 'geraet_gewechselt' }
export interface NeuAufgebaut extends SitzungFelder { art: 'neu_aufgebaut'; grund: 'signal' | 'ausschluss' }
/** The codes the tool uses today; others may come. */
export type WarnungsCode = 'core_audio' | 'keine_berechtigung' | 'ueberlauf' | 'abbau_haengt' | (string & {});
export type FehlerCode = 'argumente' | 'core_audio' | 'keine_berechtigung' | 'simulation' | (string & {});

export interface Warnung { art: 'warnung'; code: WarnungsCode; detail: string }
export interface Fehler { art: 'fehler'; code: FehlerCode; detail: string }
export interface Beendet { art: 'beendet'; bytes: number; rest_geraete: number; rest_taps: number }
/** Only with ZAVREN_AUDIO_DIAGNOSE=1. */
export interface Diagnose {
  art: 'diagnose';
  luecke_ms?: number;
  vor_abbau_geraete?: number;
  vor_abbau_taps?: number;
}

export type AufnahmeEreignis = Bereit | GeraetGewechselt | NeuAufgebaut | Warnung | Fehler | Beendet | Diagnose;
export type WatchEreignis = Warnung | Fehler;

export interface MikrofonNutzer {
  /** The process that records (not its application). */
  pid: number;
  bundle: string | null;
  /** The application a user would recognise. */
  name: string;
  app_bundle: string | null;
}

export interface AudioProzess extends MikrofonNutzer {
  eingabe: boolean;
  ausgabe: boolean;
}

export interface Prozesse {
  art: 'prozesse';
  prozesse: AudioProzess[];
  uebersprungen: string[];
}

/** A running capture, handed out once its first session is ready. */
export interface Aufnahme extends AsyncIterable<Int16Array> {
  readonly pid: number;
  readonly rate: number;
  /** rate / 10: the length of every frame. */
  readonly frameSamples: number;
  /** PCM bytes read so far; after an orderly end equal to Beendet.bytes. */
  readonly receivedBytes: number;
  /**
   * The 100 ms frames in order, each exactly frameSamples long. One consumer.
   * Ends after an orderly end; throws ZavrenAudioFehler after any other, once
   * the frames that arrived are taken. Leaving the loop stops the capture.
   */
  frames(): AsyncIterableIterator<Int16Array>;
  /**
   * The events up to "bereit", then every event from the moment of the call;
   * ends with the tool. Any number of readers.
   */
  events(): AsyncIterableIterator<AufnahmeEreignis>;
  /** SIGUSR1: rebuild the session. False when the capture is ending or ended. */
  rebuild(): boolean;
  /** SIGTERM; resolves with the beendet event, rejects with ZavrenAudioFehler when the end was not orderly. */
  stop(): Promise<Beendet>;
}

/** A running watch: iterate for the sets of microphone users. */
export interface MikrofonBeobachtung extends AsyncIterable<MikrofonNutzer[]> {
  readonly pid: number;
  events(): AsyncIterableIterator<WatchEreignis>;
  /** SIGTERM; resolves once the tool has ended in order. */
  stop(): Promise<void>;
}

export class ZavrenAudioFehler extends Error {
  constructor(
    message: string,
    details?: { exitCode?: number | null; signal?: string | null; fehler?: Fehler | null; beendet?: Beendet | null; killed?: boolean; cause?: unknown },
  );
  name: 'ZavrenAudioFehler';
  /** Exit code of the tool, or null when it did not start or was ended by a signal. */
  exitCode: number | null;
  signal: string | null;
  /** The tool's last "fehler" event, if it wrote one. */
  fehler: Fehler | null;
  /** Its "beendet" event, when capture wrote one before failing. */
  beendet: Beendet | null;
  /** True when the tool did not end within 6 s of SIGTERM and was killed. */
  killed: boolean;
}

export function capture(options?: AufnahmeOptionen): Promise<Aufnahme>;
export function watch(options?: WatchOptionen): MikrofonBeobachtung;
export function permission(options?: PermissionOptionen): Promise<Systemton>;
export function processes(options?: StartOptionen): Promise<Prozesse>;
export function version(options?: StartOptionen): Promise<string>;
