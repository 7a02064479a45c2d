// Types of the zavren-audio host module. The names this module gives (classes,
// options, fields, types) are English; the tool's own events and lines keep
// its keys and texts exactly as it prints them (German: "art", "quelle_rate").
//
// One file for ES module and CommonJS hosts alike. It is a .d.cts so that a
// CommonJS TypeScript host (module node16) may import the module, which Node
// loads with require() from 20.19 and 22.12 on; index.d.ts hands the same
// declarations to ES module hosts.

/** Options every function takes. */
export interface StartOptions {
  /** Path of the tool. Default: $ZAVREN_AUDIO_BINARY, else "zavren-audio" on PATH. */
  binary?: string | undefined;
  /**
   * Variables merged onto process.env for the child (e.g. ZAVREN_AUDIO_SIMULATION).
   * Takes process.env itself; a variable set to undefined is left out of the child's environment.
   */
  env?: Readonly<Record<string, string | undefined>> | undefined;
  /**
   * Aborting stops the run: a running capture or watch ends as by stop(); a call that
   * is still waiting (capture() before "bereit", permission, processes, version)
   * rejects with an AbortError once the tool is gone. A signal that has already
   * aborted starts nothing: the functions reject with an AbortError, watch() throws it.
   * An AbortError is a ZavrenAudioError with name "AbortError", code "ABORT_ERR" and the
   * signal's reason as cause, as Node's own APIs reject. Any number of runs may share
   * a signal; it keeps no listener of a run that has ended.
   */
  signal?: AbortSignal | undefined;
}

export interface CaptureOptions extends StartOptions {
  /** Output rate in Hz: 8000 to 48000, a multiple of 10. Default 16000. */
  rate?: number | undefined;
  /** Processes whose audio is left out: integers 1 to 2147483647. */
  ignorePids?: readonly number[] | undefined;
  /** Bundle-identifier prefixes whose audio is left out: non-empty, no NUL. */
  ignoreBundlePrefixes?: readonly string[] | undefined;
  /** Frames kept for a consumer that does not pull before reading pauses: 1 to 36000. Default 50 (5 s). */
  maxBufferedFrames?: number | undefined;
}

export interface WatchOptions extends StartOptions {
  /** Poll interval in ms: 100 to 60000. Default 1000. */
  intervalMs?: number | undefined;
  ignorePids?: readonly number[] | undefined;
  ignoreBundlePrefixes?: readonly string[] | undefined;
}

export interface PermissionOptions extends StartOptions {
  /** Ask the user first (the tool waits up to 120 s for the answer). */
  request?: boolean | undefined;
}

/** The consent to record system audio, as the tool names it. */
export type PermissionState = 'erlaubt' | 'verweigert' | 'offen' | 'unbekannt';

/** The fields every session announcement carries. */
export interface SessionFields {
  /** The capture device's sample rate in Hz. */
  quelle_rate: number;
  kanaele: number;
  berechtigung: PermissionState;
  /** Wall-clock time of the session's first sample, ms since 1970, or null. */
  erstes_sample_ms: number | null;
}

export interface ReadyEvent extends SessionFields { art: 'bereit' }
export interface DeviceChangedEvent extends SessionFields { art: 'geraet_gewechselt' }
export interface RebuiltEvent extends SessionFields { art: 'neu_aufgebaut'; grund: 'signal' | 'ausschluss' }
/** The warning codes the tool uses today; others may come. */
export type WarningCode = 'core_audio' | 'keine_berechtigung' | 'ueberlauf' | 'abbau_haengt' | (string & {});
/** The error codes the tool uses today; others may come. */
export type ToolErrorCode = 'argumente' | 'core_audio' | 'keine_berechtigung' | 'simulation' | (string & {});

export interface WarningEvent { art: 'warnung'; code: WarningCode; detail: string }

/**
 * Audio the tool had to drop because the host read too slowly: the figure beside its
 * "ueberlauf" warning. The tool keeps the tapped audio, mixed to mono at the capture
 * device's rate, in a ring of 524288 samples (10.9 s at 48000 Hz) while it cannot write;
 * once that is full it drops the newest samples and, when it reads again, puts as much
 * silence in their place, so the stream keeps its timing, and reports the count.
 */
export interface Loss {
  /** The tool's warning, exactly as printed: "<samples> Samples verworfen (Leser zu langsam)". */
  event: WarningEvent;
  /** Samples dropped since the previous report: mono samples at sampleRate. */
  samples: number;
  /** The capture device's rate in Hz (quelle_rate of the session then). */
  sampleRate: number;
  /** How much audio that was: samples / sampleRate, in ms. */
  durationMs: number;
  /**
   * Where the host was in the stream when the report came (PCM bytes received). The silence
   * standing in for this loss ends near there. The report and the stream come through two
   * pipes, so the host may have read some of the stream past the silence before it read the
   * report: at most the pipe's buffer. The other way, the silence may still be to come, after
   * what the tool and the pipe held (the ring, the pipe's buffer) and the silence itself.
   */
  receivedBytes: number;
  /**
   * When the report came, on the host's clock (ms since 1970). The dropped audio is the
   * newest the device had played while the tool could not write, so it played shortly
   * before: from about reportedMs - durationMs.
   */
  reportedMs: number;
}
export interface FailureEvent { art: 'fehler'; code: ToolErrorCode; detail: string }
export interface EndedEvent { art: 'beendet'; bytes: number; rest_geraete: number; rest_taps: number }
/** Only with ZAVREN_AUDIO_DIAGNOSE=1. */
export interface DiagnosticEvent {
  art: 'diagnose';
  luecke_ms?: number;
  vor_abbau_geraete?: number;
  vor_abbau_taps?: number;
}

export type CaptureEvent = ReadyEvent | DeviceChangedEvent | RebuiltEvent | WarningEvent | FailureEvent | EndedEvent | DiagnosticEvent;
export type WatchEvent = WarningEvent | FailureEvent;

/** One entry of a "mikrofon" line. */
export interface MicrophoneUser {
  /** The process that records (not its application). */
  pid: number;
  bundle: string | null;
  /** The application a user would recognise. */
  name: string;
  app_bundle: string | null;
}

export interface AudioProcess extends MicrophoneUser {
  eingabe: boolean;
  ausgabe: boolean;
}

/** The "prozesse" line. */
export interface ProcessList {
  art: 'prozesse';
  prozesse: AudioProcess[];
  uebersprungen: string[];
}

/**
 * What a ZavrenAudioError's code can be: the tool's own code from the event that explains
 * the end (lower case, as printed), or one of this module's (upper case).
 */
export type ZavrenAudioErrorCode =
  | ToolErrorCode
  | 'abbau_haengt'
  | 'ERR_BINARY_NOT_FOUND'
  | 'ERR_START_FAILED'
  | 'ERR_UNEXPECTED_EXIT'
  | 'ABORT_ERR';

/** A running capture, handed out by capture() once its first session is ready. */
export class Capture implements AsyncIterable<Int16Array> {
  private constructor();
  /** The tool's process id; undefined when it could not be started. */
  readonly pid: number | undefined;
  readonly rate: number;
  /** rate / 10: the length of every frame. */
  readonly frameSamples: number;
  /** PCM bytes read so far; after an orderly end equal to EndedEvent.bytes. */
  readonly receivedBytes: number;
  /** The length of all audio the tool dropped so far, in ms (the sum of Loss.durationMs). */
  readonly lostMs: number;
  /**
   * The 100 ms frames in order, each exactly frameSamples long. One consumer.
   * Ends after an orderly end; throws ZavrenAudioError after any other, once
   * the frames that arrived are taken. Leaving the loop stops the capture.
   */
  frames(): AsyncIterableIterator<Int16Array>;
  [Symbol.asyncIterator](): AsyncIterableIterator<Int16Array>;
  /**
   * The events up to "bereit", then every event from the moment of the call;
   * ends with the tool. Any number of readers.
   */
  events(): AsyncIterableIterator<CaptureEvent>;
  /**
   * Each loss the tool reports from the moment of the call, as a figure beside its
   * "ueberlauf" warning (which events() yields as printed); ends with the tool. Any number of readers.
   */
  losses(): AsyncIterableIterator<Loss>;
  /** SIGUSR1: rebuild the session. False when the capture is ending or ended. */
  rebuild(): boolean;
  /** SIGTERM; resolves with the beendet event, rejects with ZavrenAudioError when the end was not orderly. */
  stop(): Promise<EndedEvent>;
  /** For `await using`: stops the tool and waits until it is gone; never rejects. */
  [Symbol.asyncDispose](): Promise<void>;
}

/** A running watch: iterate for the sets of microphone users. */
export class MicrophoneWatch implements AsyncIterable<MicrophoneUser[]> {
  private constructor();
  /** The tool's process id; undefined when it could not be started. */
  readonly pid: number | undefined;
  [Symbol.asyncIterator](): AsyncIterableIterator<MicrophoneUser[]>;
  events(): AsyncIterableIterator<WatchEvent>;
  /** SIGTERM; resolves once the tool has ended in order. */
  stop(): Promise<void>;
  /** For `await using`: stops the tool and waits until it is gone; never rejects. */
  [Symbol.asyncDispose](): Promise<void>;
}

/**
 * Everything the tool did wrong or could not do, and aborted runs. An aborted run's error
 * is named "AbortError" (code "ABORT_ERR"), as Node names its own; every other is named
 * "ZavrenAudioError".
 */
export class ZavrenAudioError extends Error {
  constructor(
    message: string,
    details?: {
      code?: ZavrenAudioErrorCode | undefined;
      exitCode?: number | null | undefined;
      signal?: string | null | undefined;
      event?: FailureEvent | WarningEvent | null | undefined;
      ended?: EndedEvent | null | undefined;
      killed?: boolean | undefined;
      cause?: unknown;
    },
  );
  name: 'ZavrenAudioError' | 'AbortError';
  /** Stable: the tool's code, or ERR_BINARY_NOT_FOUND, ERR_START_FAILED, ERR_UNEXPECTED_EXIT, ABORT_ERR. */
  code: ZavrenAudioErrorCode;
  /** Exit code of the tool, or null when it did not start or was ended by a signal. */
  exitCode: number | null;
  /** The signal that ended the tool (e.g. "SIGKILL"), or null. */
  signal: string | null;
  /** The tool's event that explains the end, as it printed it: its "fehler" event, or the "abbau_haengt" warning. */
  event: FailureEvent | WarningEvent | null;
  /** Its "beendet" event, when capture wrote one before failing. */
  ended: EndedEvent | null;
  /** True when the tool did not end within 6 s of SIGTERM and was killed. */
  killed: boolean;
  /** The system error of a failed start, or the signal's reason for ABORT_ERR. */
  cause?: unknown;
}

export function capture(options?: CaptureOptions): Promise<Capture>;
/** Throws (as the others reject) on bad options or a signal that has already aborted. */
export function watch(options?: WatchOptions): MicrophoneWatch;
export function permission(options?: PermissionOptions): Promise<PermissionState>;
export function processes(options?: StartOptions): Promise<ProcessList>;
export function version(options?: StartOptions): Promise<string>;
