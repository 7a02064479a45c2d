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
//
// A loss comes as the tool prints it, an "ueberlauf" warning among the
// events, and beside it as a figure (losses()): the samples dropped, at which
// rate, how long that was, and where it lies (see index.d.cts, Loss).

import { Protokoll, Warteschlange } from './warteschlange.js';
import { RahmenLeser } from './rahmen_leser.js';
import { WerkzeugProzess } from './werkzeug_prozess.js';
import { fehlerFuerEnde, ZavrenAudioError } from './zavren_audio_fehler.js';

const SITZUNG = new Set(['bereit', 'geraet_gewechselt', 'neu_aufgebaut']);
// The detail of the "ueberlauf" warning: the samples the tool's ring dropped
// since its previous such warning. The ring holds the tapped audio mixed to
// mono at the capture device's rate, so they are mono samples at the
// quelle_rate of the session that was running.
const UEBERLAUF = /^(\d+) Samples verworfen\b/;
const ASYNC_DISPOSE = Symbol.asyncDispose ?? Symbol.for('nodejs.asyncDispose');

export class Capture {
  #prozess;
  #rahmen;
  #leser;
  #ergebnis;
  #quellRate = null;
  #verluste = new Protokoll();
  #verlorenMs = 0;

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
      beiEreignis: (ereignis) => this.#ereignisSehen(ereignis),
    });
    // Losses go to the readers there are; none are kept for readers to come.
    this.#verluste.anfangSchliessen();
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
    this.#prozess.ende.then(() => this.#verluste.beenden());
  }

  // The session's rate, and the figure beside each "ueberlauf" warning. A
  // warning that does not read as the tool writes it stays an event only;
  // none can come before the first session, whose pump reports them.
  #ereignisSehen(ereignis) {
    if (SITZUNG.has(ereignis.art)) {
      this.#quellRate = ereignis.quelle_rate;
      return;
    }
    if (ereignis.art !== 'warnung' || ereignis.code !== 'ueberlauf') return;
    const treffer = UEBERLAUF.exec(ereignis.detail);
    if (!treffer || !this.#quellRate) return;
    const samples = Number(treffer[1]);
    const durationMs = (samples * 1000) / this.#quellRate;
    this.#verlorenMs += durationMs;
    this.#verluste.hinzufuegen({
      event: ereignis,
      samples,
      sampleRate: this.#quellRate,
      durationMs,
      receivedBytes: this.#leser.bytes,
      reportedMs: Date.now(),
    });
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

  // Each loss the tool reports from the moment of the call, as a figure (see
  // index.d.cts, Loss); ends when the tool has ended. Any number of readers.
  losses() {
    return this.#verluste.lesen();
  }

  // The length of all audio lost so far, in ms.
  get lostMs() {
    return this.#verlorenMs;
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
