// The handle of a running capture: its frames, its events, rebuild and stop.
//
// Backpressure: at most maxBufferedFrames frames wait here for the consumer.
// Beyond that the module stops reading standard output; the pipe fills, the
// tool's writes block, and the tool keeps the audio in its own bounded ring
// (about 10 s) and, when that is full too, drops samples and reports a
// "warnung" with code "ueberlauf". So a slow consumer costs bounded memory on
// both sides and the loss is visible, never silent. Once the tool is asked to
// stop, or has exited, everything left is read without pausing, so the end is
// never held up by the consumer and no frame written is lost.

import { Warteschlange } from './warteschlange.js';
import { RahmenLeser } from './rahmen_leser.js';
import { WerkzeugProzess } from './werkzeug_prozess.js';
import { fehlerFuerEnde, ZavrenAudioError } from './zavren_audio_fehler.js';

const SITZUNG = new Set(['bereit', 'geraet_gewechselt', 'neu_aufgebaut']);
const ASYNC_DISPOSE = Symbol.asyncDispose ?? Symbol.for('nodejs.asyncDispose');

export class Capture {
  #prozess;
  #rahmen;
  #leser;
  #ergebnis;

  constructor(start) {
    this.rate = start.rate;
    this.frameSamples = start.rate / 10;
    this.#rahmen = new Warteschlange({
      beiEntnahme: (laenge) => {
        if (laenge < start.puffer) this.#prozess.stdoutFortsetzen();
      },
    });
    const leser = new RahmenLeser(this.frameSamples, (rahmen) => this.#rahmen.hinzufuegen(rahmen));
    this.#prozess = new WerkzeugProzess('capture', start, {
      stdin: 'pipe',
      beiStdout: (stueck) => {
        leser.schreiben(stueck);
        if (this.#rahmen.laenge >= start.puffer) this.#prozess.stdoutPausieren();
      },
    });
    this.pid = this.#prozess.pid;
    this.#leser = leser;

    // The outcome of the whole run: the beendet event of an orderly end, or
    // the error of any other. Settled once, whoever asks. An abort once the
    // capture is running is a stop like any other.
    this.#ergebnis = this.#prozess.ende.then((ende) => {
      if (ende.startFehler) throw ende.startFehler;
      const p = this.#prozess;
      if (ende.exitCode === 0 && p.beendet) return p.beendet;
      if (ende.exitCode === 0) {
        throw new ZavrenAudioError('zavren-audio capture ended without its "beendet" event', { exitCode: 0 });
      }
      throw fehlerFuerEnde('capture', { ...ende, fehler: p.letzterFehler, warnung: p.letzteWarnung, beendet: p.beendet });
    });
    this.#ergebnis.then(
      () => this.#rahmen.beenden(),
      (fehler) => this.#rahmen.beenden(fehler),
    );
  }

  // Resolves with this capture once its first session is ready ("bereit"),
  // or rejects with the error of a run that ended before it; a run aborted
  // before it rejects with ABORT_ERR once the tool is gone. The host is handed
  // the capture only then: before it, SIGUSR1 would still end the tool.
  async bereit() {
    for await (const ereignis of this.#prozess.ereignisse.lesen()) {
      if (SITZUNG.has(ereignis.art) && !this.#prozess.abgebrochen) {
        this.#prozess.ereignisse.anfangSchliessen();
        return this;
      }
    }
    const ende = await this.#prozess.ende;
    if (this.#prozess.abgebrochen && !ende.startFehler) throw this.#prozess.abbruchFehler(ende);
    await this.#ergebnis;
    throw new ZavrenAudioError('zavren-audio capture ended before its first session was ready', { exitCode: 0 });
  }

  // The 100 ms frames, in stream order, each an Int16Array of frameSamples
  // samples. One consumer. Ends after the last frame of an orderly end;
  // after any other end it throws the run's ZavrenAudioError once the frames
  // that arrived are taken. Leaving the loop early stops the capture.
  frames() {
    const rahmen = this.#rahmen;
    const aufnahme = this;
    return {
      next: () => rahmen.naechster(),
      async return() {
        await aufnahme.stop().catch(() => {});
        return { value: undefined, done: true };
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }

  [Symbol.asyncIterator]() {
    return this.frames();
  }

  // The events of standard error, typed by "art": those up to "bereit" (so
  // also the warnings written before capture() resolved), then every event
  // from the moment of the call; ends when the tool has ended. Any number of
  // readers. Events nobody reads are not kept.
  events() {
    return this.#prozess.ereignisse.lesen();
  }

  // PCM bytes read from the tool so far; after an orderly end this equals
  // "bytes" of the beendet event.
  get receivedBytes() {
    return this.#leser.bytes;
  }

  // Asks the running tool to rebuild its session (SIGUSR1). False when the
  // capture is ending or has ended, so nothing was sent.
  rebuild() {
    return this.#prozess.signalSenden('SIGUSR1');
  }

  // Ends the tool with SIGTERM and resolves with its beendet event; rejects
  // with a ZavrenAudioError when the end was not orderly (exit code 1 when
  // its clean-up hung, 2 after a failure, killed after 6 s). Safe to call
  // again; every call gets the same outcome.
  stop() {
    this.#prozess.stoppen();
    return this.#ergebnis;
  }

  // For "await using": stops the tool and waits until it is gone. The
  // outcome stays with stop() and the frames, as when a loop is left early.
  async [ASYNC_DISPOSE]() {
    await this.stop().catch(() => {});
  }
}
