// The handle of a running watch: an async iterator of microphone-user sets.
//
// Every "mikrofon" line is kept until the consumer takes it. The lines are
// small and come only when the set changes, and the tool writes them on the
// same thread that answers SIGTERM: holding its output back would leave it
// unable to end. So standard output is never paused here.

import { Warteschlange } from './warteschlange.js';
import { ZeilenLeser, zeileAlsObjekt } from './zeilen_leser.js';
import { WerkzeugProzess } from './werkzeug_prozess.js';
import { fehlerFuerEnde } from './zavren_audio_fehler.js';

const ASYNC_DISPOSE = Symbol.asyncDispose ?? Symbol.for('nodejs.asyncDispose');

export class MicrophoneWatch {
  #prozess;
  #saetze = new Warteschlange();
  #ergebnis;

  constructor(start) {
    const zeilen = new ZeilenLeser((zeile) => {
      const objekt = zeileAlsObjekt(zeile);
      if (objekt?.art === 'mikrofon') this.#saetze.hinzufuegen(objekt.prozesse);
      else if (objekt) this.#prozess.merken(objekt);
    });
    this.#prozess = new WerkzeugProzess('watch', start, {
      stdin: 'pipe',
      beiStdout: (stueck) => zeilen.schreiben(stueck),
    });
    this.pid = this.#prozess.pid;

    // An end the host asked for (by stop() or the signal: exit code 0, or
    // SIGTERM itself when it came before the tool had set up its handlers) is
    // orderly; any other end is an error: the first poll failed, five polls in
    // a row failed, the process died or had to be killed.
    this.#ergebnis = this.#prozess.ende.then((ende) => {
      if (ende.startFehler) throw ende.startFehler;
      const angefordert = ende.stoppAngefordert && !ende.killed && ende.signal === 'SIGTERM';
      const geordnet = ende.exitCode === 0 || angefordert;
      if (geordnet) return;
      const p = this.#prozess;
      throw fehlerFuerEnde('watch', { ...ende, fehler: p.letzterFehler, warnung: p.letzteWarnung });
    });
    this.#ergebnis.then(
      () => this.#saetze.beenden(),
      (fehler) => this.#saetze.beenden(fehler),
    );
  }

  // Yields each set of microphone users (sorted by pid, as the tool prints
  // it); the first comes right at start. One consumer. Leaving the loop stops
  // the tool; a tool that fails throws its ZavrenAudioError here.
  [Symbol.asyncIterator]() {
    const saetze = this.#saetze;
    const beobachtung = this;
    return {
      next: () => saetze.naechster(),
      async return() {
        await beobachtung.stop().catch(() => {});
        return { value: undefined, done: true };
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }

  // The warnings the tool wrote on standard error ("Prozess übersprungen: …"),
  // from the first one; ends when the tool has ended.
  events() {
    return this.#prozess.ereignisse.lesen();
  }

  // Ends the tool with SIGTERM; resolves when it has ended in order, rejects
  // with a ZavrenAudioError otherwise.
  stop() {
    this.#prozess.stoppen();
    return this.#ergebnis;
  }

  // For "await using": stops the tool and waits until it is gone; the
  // outcome stays with stop() and the iteration.
  async [ASYNC_DISPOSE]() {
    await this.stop().catch(() => {});
  }
}
